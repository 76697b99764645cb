#pragma once
// What the process-starting tests share: an application handle that records
// what the commands ask of the front end, and the recording stand-in program.
#include <atomic>
#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/app-handle.h"
#include "json/json.h"
#include "support.h"

namespace hm::test {

// Answers message dialogs from a queue (Cancel when it runs dry) and records
// the dialogs shown and the exit requests.
class RecordingApp : public AppHandle {
 public:
  explicit RecordingApp(std::vector<std::string> args = {}, std::deque<bool> answers = {})
      : args_(std::move(args)), answers_(std::move(answers)) {}

  bool confirm(const MessageDialog& d) override {
    std::lock_guard lock(mutex_);
    shown.push_back(d);
    if (answers_.empty()) return false;
    const bool answer = answers_.front();
    answers_.pop_front();
    return answer;
  }
  std::optional<std::string> pick_folder(const FolderDialog&) override { return std::nullopt; }
  std::optional<std::string> save_file(const SaveDialog&) override { return std::nullopt; }
  void emit(const std::string&, const json::Value&) override {}
  void send_channel(std::uint64_t, const json::Value&) override {}
  void request_exit(int code) override {
    exit_at = std::chrono::steady_clock::now().time_since_epoch().count();
    exit_code = code;
    ++exit_requests;
  }
  void request_restart() override {}
  void spawn(std::function<void()> task) override { task(); }
  const std::vector<std::string>& launch_args() const override { return args_; }
  const LauncherConfig& config() const override { return config_; }

  // Waits until an exit was requested (a closing thread may still hold us).
  bool wait_for_exit(std::chrono::milliseconds limit = std::chrono::seconds(5)) const {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (exit_requests == 0 && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return exit_requests > 0;
  }

  std::vector<MessageDialog> shown;
  std::atomic<int> exit_code{-1};
  std::atomic<int> exit_requests{0};
  // When the last exit was requested (steady clock ticks).
  std::atomic<std::chrono::steady_clock::rep> exit_at{0};

 private:
  std::mutex mutex_;
  std::vector<std::string> args_;
  std::deque<bool> answers_;
  LauncherConfig config_;
};

inline std::string exe_suffix() {
#ifdef _WIN32
  return ".exe";
#else
  return "";
#endif
}

// Copies the recording program to `target` (keeping it executable).
inline void copy_fake_program(const fs::path& target) {
  fs::create_directories(target.parent_path());
  fs::copy_file(HM_FAKE_PROGRAM, target, fs::copy_options::overwrite_existing);
}

// Waits for `count` complete lines in a record file and parses them.
inline std::vector<json::Value> wait_for_records(const fs::path& file, std::size_t count,
                                                 std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    std::vector<json::Value> records;
    std::error_code ec;
    if (fs::exists(file, ec)) {
      const std::string text = read_file(file);
      std::size_t start = 0;
      for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
        auto v = json::parse(std::string_view(text).substr(start, nl - start));
        if (v) records.push_back(std::move(*v));
      }
    }
    if (records.size() >= count || std::chrono::steady_clock::now() >= until) return records;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

inline std::vector<std::string> string_items(const json::Value& array) {
  std::vector<std::string> out;
  for (const json::Value& v : array.items()) out.push_back(v.as_string());
  return out;
}

}  // namespace hm::test
