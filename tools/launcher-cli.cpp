// launcher-cli: the launcher's commands without a window. Each call goes to the
// same dispatcher and platform operations as the page's calls; what the back
// end does that the page would see (events, dialogs, exit requests, answers)
// is printed as one JSON object per line. Usage in the README.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <iostream>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
// shellapi.h needs the types of windows.h.
#include <shellapi.h>
#endif

#include "app/commands.h"
#include "app/platform-ops.h"
#include "base/utf16.h"
#include "host/app-handle.h"
#include "host/config.h"
#include "host/thread-set.h"
#include "json/json.h"
#include "platform/elevation.h"

namespace {

using hm::json::Value;

constexpr const char* kUsage =
    "usage: launcher-cli [--dialog ANSWER]... [--config FILE] [--env NAME[=VALUE]]... [--as-unelevated] "
    "CALL [ARGS_JSON] "
    "[--then CALL [ARGS_JSON]]... [-- LAUNCHER_ARG...]";

[[noreturn]] void usage_error(const std::string& why) {
  std::cerr << "launcher-cli: " << why << "\n" << kUsage << "\n";
  std::exit(2);
}

struct Call {
  std::string name;
  Value args = Value::object();
};

class HarnessApp final : public hm::AppHandle {
 public:
  HarnessApp(hm::LauncherConfig config, std::vector<std::string> launch_args, std::deque<std::string> answers)
      : config_(std::move(config)), launch_args_(std::move(launch_args)), answers_(std::move(answers)) {}

  // Answers, dialogs and exit requests go out at once, after every event
  // emitted before them.
  void print(const Value& line) {
    std::string text = hm::json::write_compact(line);
    text += '\n';
    std::lock_guard lock(out_mutex_);
    events_.append(text);
    write_events_locked();
  }

  // Everything printed so far, written out (before the process ends).
  void flush() {
    std::lock_guard lock(out_mutex_);
    write_events_locked();
  }

  bool confirm(const hm::MessageDialog& d) override {
    Value dialog = Value::object();
    dialog.set("kind", "message");
    dialog.set("title", d.title);
    dialog.set("message", d.message);
    show(dialog);
    return next_answer() == "ok";
  }

  std::optional<std::string> pick_folder(const hm::FolderDialog& d) override {
    Value dialog = Value::object();
    dialog.set("kind", "folder");
    dialog.set("title", d.title);
    if (d.default_path) dialog.set("defaultPath", *d.default_path);
    show(dialog);
    return path_answer();
  }

  std::optional<std::string> save_file(const hm::SaveDialog& d) override {
    Value dialog = Value::object();
    dialog.set("kind", "save");
    dialog.set("title", d.title);
    if (d.default_path) dialog.set("defaultPath", *d.default_path);
    if (d.file_name) dialog.set("fileName", *d.file_name);
    Value filters = Value::array();
    for (const auto& f : d.filters) {
      Value filter = Value::object();
      filter.set("name", f.name);
      Value exts = Value::array();
      for (const auto& e : f.extensions) exts.push(e);
      filter.set("extensions", std::move(exts));
      filters.push(std::move(filter));
    }
    dialog.set("filters", std::move(filters));
    show(dialog);
    return path_answer();
  }

  // An install emits an event per chunk: like the window, which hands them to
  // its page in batches, the harness writes them out together, within a few
  // milliseconds, rather than with one system call each. The line is
  // {"event":…,"payload":…}, built without copying the payload.
  void emit(const std::string& event, const Value& payload) override {
    std::string text = "{\"event\":" + hm::json::write_compact(Value(event)) + ",\"payload\":";
    text += hm::json::write_compact(payload);
    text += "}\n";
    std::lock_guard lock(out_mutex_);
    const bool first = events_.empty();
    events_.append(text);
    if (events_.size() >= kEventBatchBytes) {
      write_events_locked();
    } else if (first) {
      events_since_ = std::chrono::steady_clock::now();
      start_event_writer_locked();
      events_waiting_.notify_one();
    }
  }

  void send_channel(std::uint64_t channel, const Value& message) override {
    emit("channel:" + std::to_string(channel), message);
  }

  void request_exit(int code) override {
    Value line = Value::object();
    line.set("exit", code);
    print(line);
    std::lock_guard lock(state_mutex_);
    if (!exit_code_) exit_code_ = code;
    state_changed_.notify_all();
  }

  void request_exit_after(int code, std::chrono::milliseconds delay) override {
    {
      std::lock_guard lock(state_mutex_);
      exit_pending_ = true;
    }
    AppHandle::request_exit_after(code, delay);
  }

  void request_restart() override {
    Value line = Value::object();
    line.set("restart", true);
    print(line);
    request_exit(0);
  }

  void spawn(std::function<void()> task) override {
    // Tasks are few and may block on dialogs or long downloads: one thread each.
    tasks_.start(std::move(task));
  }

  const std::vector<std::string>& launch_args() const override { return launch_args_; }
  const hm::LauncherConfig& config() const override { return config_; }

  // Runs one call and waits for its answer. While waiting, an exit request
  // ends the wait after 2 seconds without answer (the process would be gone).
  std::optional<hm::Result<Value>> run(const Call& call) {
    std::optional<hm::Result<Value>> answer;
    auto reply = [this, &answer](hm::Result<Value> r) {
      std::lock_guard lock(state_mutex_);
      answer.emplace(std::move(r));
      state_changed_.notify_all();
    };
    if (call.name.rfind("plugin:", 0) == 0) {
      hm::dispatch_platform_op(*this, call.name, call.args, reply);
    } else if (!hm::dispatch(*this, call.name, call.args, reply)) {
      reply(hm::err(hm::not_found_text(call.name)));
    }
    std::unique_lock lock(state_mutex_);
    while (!answer) {
      if (exit_code_) {
        if (!state_changed_.wait_for(lock, std::chrono::seconds(2), [&] { return answer.has_value(); }))
          break;
      } else {
        state_changed_.wait(lock);
      }
    }
    std::optional<hm::Result<Value>> out;
    if (answer) out.emplace(std::move(*answer));
    return out;
  }

  // After the last answer: wait up to 2 seconds for a pending exit request.
  std::optional<int> wait_for_exit(std::chrono::milliseconds limit) {
    std::unique_lock lock(state_mutex_);
    if (exit_pending_) state_changed_.wait_for(lock, limit, [&] { return exit_code_.has_value(); });
    return exit_code_;
  }

  std::optional<int> exit_requested() {
    std::lock_guard lock(state_mutex_);
    return exit_code_;
  }

 private:
  void show(const Value& dialog) {
    Value line = Value::object();
    line.set("dialog", dialog);
    print(line);
  }

  std::string next_answer() {
    std::lock_guard lock(state_mutex_);
    if (answers_.empty()) return "cancel";
    std::string a = std::move(answers_.front());
    answers_.pop_front();
    return a;
  }

  std::optional<std::string> path_answer() {
    std::string a = next_answer();
    if (a == "cancel") return std::nullopt;
    return a;
  }

  static constexpr std::size_t kEventBatchBytes = 64 * 1024;
  static constexpr std::chrono::milliseconds kEventDelay{5};

  void write_events_locked() {
    if (events_.empty()) return;
    std::fwrite(events_.data(), 1, events_.size(), stdout);
    std::fflush(stdout);
    events_.clear();
  }

  // One thread, started with the first event, writes what waited kEventDelay.
  void start_event_writer_locked() {
    if (event_writer_started_) return;
    event_writer_started_ = true;
    std::thread([this] {
      std::unique_lock lock(out_mutex_);
      for (;;) {
        events_waiting_.wait(lock, [&] { return !events_.empty(); });
        const auto due = events_since_ + kEventDelay;
        events_waiting_.wait_until(lock, due, [&] { return events_.empty(); });
        if (!events_.empty() && std::chrono::steady_clock::now() >= due) write_events_locked();
      }
    }).detach();
  }

  hm::LauncherConfig config_;
  std::vector<std::string> launch_args_;
  std::deque<std::string> answers_;
  std::mutex out_mutex_;
  std::condition_variable events_waiting_;
  std::string events_;  // lines not yet written
  std::chrono::steady_clock::time_point events_since_;
  bool event_writer_started_ = false;
  std::mutex state_mutex_;
  std::condition_variable state_changed_;
  std::optional<int> exit_code_;
  bool exit_pending_ = false;  // a closing thread will ask to exit
  // Never destroyed: the harness ends with _Exit without waiting for tasks.
  hm::ThreadSet& tasks_ = *new hm::ThreadSet;
};

Value parse_args_json(const std::string& text) {
  auto v = hm::json::parse(text);
  if (!v) usage_error("invalid ARGS_JSON: " + v.error());
  if (!v->is_object()) usage_error("ARGS_JSON must be a JSON object");
  return std::move(*v);
}

void apply_config_file(const std::string& file, hm::LauncherConfig& config) {
  std::ifstream in(file, std::ios::binary);
  if (!in) usage_error("cannot read config file " + file);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto v = hm::json::parse(text);
  if (!v || !v->is_object()) usage_error("config file must hold a JSON object");
  for (const auto& m : v->members()) {
    if (!m.value.is_string()) usage_error("config key " + m.key + " must be a string");
    if (m.key == "contentBaseUrl") {
      config.content_base_url = m.value.as_string();
    } else if (m.key == "updaterEndpoint") {
      config.updater_endpoint = m.value.as_string();
    } else if (m.key == "updaterPubkey") {
      config.updater_pubkey = m.value.as_string();
    } else if (m.key == "gamePubkey") {
      config.game_pubkey = m.value.as_string();
    } else if (m.key == "extraCaFile") {
      // The harness reads the file; the launcher itself only has a built-in authority.
      std::ifstream ca(m.value.as_string(), std::ios::binary);
      if (!ca) usage_error("cannot read the extraCaFile " + m.value.as_string());
      config.extra_ca_pem.assign(std::istreambuf_iterator<char>(ca), std::istreambuf_iterator<char>());
    } else {
      usage_error("unknown config key " + m.key);
    }
  }
}

// Replaces every JSON string "$rid" with the rid of the newest update found.
void substitute_rid(Value& v, const std::optional<Value>& rid) {
  if (v.is_string() && v.as_string() == "$rid") {
    if (!rid) usage_error("\"$rid\" used before a check found an update");
    Value replacement = *rid;
    replacement.begin = v.begin;
    replacement.end = v.end;
    v = replacement;
    return;
  }
  if (v.is_array()) {
    for (auto& item : v.items()) substitute_rid(item, rid);
  } else if (v.is_object()) {
    Value rebuilt = Value::object();
    for (const auto& m : v.members()) {
      Value copy = m.value;
      substitute_rid(copy, rid);
      rebuilt.set(m.key, std::move(copy));
    }
    v = std::move(rebuilt);
  }
}

// --env NAME=VALUE sets a variable, --env NAME removes it. Under Wine a
// process cannot be given its own ProgramFiles from outside: Wine resets it
// in every new process, so the tests hand it over this way.
void set_env(const std::string& assignment) {
  auto eq = assignment.find('=');
  std::string name = assignment.substr(0, eq);
  if (name.empty()) usage_error("--env needs NAME=VALUE or NAME");
#ifdef _WIN32
  auto wide = [](std::string_view text) {
    std::u16string u = hm::utf16::from_utf8(text);
    return std::wstring(u.begin(), u.end());
  };
  std::wstring value = eq == std::string::npos ? std::wstring() : wide(assignment.substr(eq + 1));
  _wputenv_s(wide(name).c_str(), value.c_str());
#else
  if (eq == std::string::npos) {
    ::unsetenv(name.c_str());
  } else {
    ::setenv(name.c_str(), assignment.c_str() + eq + 1, 1);
  }
#endif
}

// The arguments as UTF-8. Windows hands main() the ANSI code page's version,
// which loses characters outside it.
std::vector<std::string> arguments(int argc, char** argv) {
#ifdef _WIN32
  (void)argc;
  (void)argv;
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  std::vector<std::string> out;
  for (int i = 1; i < count; ++i) {
    std::wstring_view w(wide[i]);
    out.push_back(hm::utf16::to_utf8_lossy(std::u16string(w.begin(), w.end())));
  }
  ::LocalFree(wide);
  // Lines end in "\n" alone, as on every other system.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  return out;
#else
  return std::vector<std::string>(argv + 1, argv + argc);
#endif
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args = arguments(argc, argv);
  std::deque<std::string> answers;
  hm::LauncherConfig config = hm::builtin_config();
  std::vector<Call> calls;
  std::vector<std::string> launch_args;

  std::size_t i = 0;
  for (; i < args.size(); ++i) {
    if (args[i] == "--dialog") {
      if (++i >= args.size()) usage_error("--dialog needs an answer");
      answers.push_back(args[i]);
    } else if (args[i] == "--config") {
      if (++i >= args.size()) usage_error("--config needs a file");
      apply_config_file(args[i], config);
    } else if (args[i] == "--env") {
      if (++i >= args.size()) usage_error("--env needs NAME=VALUE or NAME");
      set_env(args[i]);
    } else if (args[i] == "--as-unelevated") {
      // Plays the unelevated launcher where the process token says elevated
      // (under Wine every process is).
      hm::platform::override_process_elevated(false);
    } else {
      break;
    }
  }
  while (i < args.size() && args[i] != "--") {
    if (!calls.empty()) {
      if (args[i] != "--then") usage_error("unexpected argument " + args[i]);
      if (++i >= args.size()) usage_error("--then needs a call");
    }
    if (args[i].rfind("--", 0) == 0) usage_error("unknown option " + args[i]);
    Call call{.name = args[i++]};
    if (i < args.size() && args[i] != "--then" && args[i] != "--") call.args = parse_args_json(args[i++]);
    calls.push_back(std::move(call));
  }
  if (calls.empty()) usage_error("missing CALL");
  if (i < args.size()) launch_args.assign(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());

  HarnessApp app(std::move(config), std::move(launch_args), std::move(answers));
  std::optional<Value> rid;
  int status = 0;
  for (auto& call : calls) {
    substitute_rid(call.args, rid);
    auto answer = app.run(call);
    if (!answer) {
      // The back end asked to exit before answering: the process ends as the launcher would.
      app.flush();
      std::_Exit(*app.exit_requested());
    }
    Value line = Value::object();
    if (answer->ok()) {
      if (call.name == "plugin:updater|check" && answer->value().is_object()) {
        if (const Value* r = answer->value().find("rid")) rid = *r;
      }
      line.set("ok", answer->value());
      status = 0;
    } else {
      line.set("err", answer->error());
      status = 1;
    }
    app.print(line);
    if (status != 0) break;
  }
  app.wait_for_exit(std::chrono::seconds(2));
  app.flush();
  // Background tasks may still run (as they would when the window closes): end without waiting.
  std::_Exit(status);
}
