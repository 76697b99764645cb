// The page bridge without a window: the host's UI loop is a queue the test
// pumps, background tasks wait until the test runs them, and the page is the
// messages bridge.js would post, or bridge.js itself run by node with either
// web view's transport. Commands the bridge does not know go to the
// launcher's real dispatcher.
#ifndef _WIN32
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <deque>
#include <mutex>
#include <thread>

#include "recording-app.h"
#include "shell/page-bridge.h"
#include "support.h"

namespace hm::test {
namespace {

using shell::PageBridge;

// The window's UI loop: posted functions wait until the test pumps them.
class FakeHost : public shell::PageHost {
 public:
  void post_to_ui(std::function<void()> fn, std::chrono::milliseconds delay) override {
    std::lock_guard lock(mutex_);
    posted_.push_back({std::move(fn), delay});
  }
  void run_script(const std::string& script) override { scripts.push_back(script); }

  // Runs what is due now (posted without delay), including what that posts.
  void pump() {
    while (auto fn = take(false)) (*fn)();
  }
  // A frame passes: what was posted with a delay runs too.
  void next_frame() {
    pump();
    std::vector<std::function<void()>> due;
    while (auto fn = take(true)) due.push_back(std::move(*fn));
    for (auto& fn : due) fn();
    pump();
  }
  std::vector<std::chrono::milliseconds> delays() {
    std::lock_guard lock(mutex_);
    std::vector<std::chrono::milliseconds> out;
    for (const auto& p : posted_) out.push_back(p.delay);
    return out;
  }

  // Every batch delivered so far, in order: the document it is addressed to
  // and its items.
  std::vector<std::pair<std::string, json::Value>> addressed() const {
    std::vector<std::pair<std::string, json::Value>> out;
    constexpr std::string_view kHead = "window.__HARROWMERE__._deliver(";
    for (const std::string& s : scripts) {
      EXPECT_TRUE(std::string_view(s).starts_with(kHead)) << s;
      EXPECT_TRUE(std::string_view(s).ends_with(");")) << s;
      // The arguments, as a JSON array: [TOKEN, [ITEMS]].
      auto args = json::parse("[" + s.substr(kHead.size(), s.size() - kHead.size() - 2) + "]");
      EXPECT_TRUE(args.ok() && args->is_array() && args->items().size() == 2) << s;
      if (!args || args->items().size() != 2) continue;
      const json::Value& to = args->items()[0];
      EXPECT_TRUE(to.is_string() && args->items()[1].is_array()) << s;
      out.emplace_back(to.is_string() ? to.as_string() : std::string(), args->items()[1]);
    }
    return out;
  }
  std::vector<json::Value> batches() const {
    std::vector<json::Value> out;
    for (auto& [to, items] : addressed()) out.push_back(items);
    return out;
  }
  std::vector<json::Value> items() const {
    std::vector<json::Value> out;
    for (const json::Value& b : batches()) {
      for (const json::Value& item : b.items()) out.push_back(item);
    }
    return out;
  }
  // The items addressed to the document `load`.
  std::vector<json::Value> items_for(std::string_view load) const {
    std::vector<json::Value> out;
    for (const auto& [to, batch] : addressed()) {
      if (to != load) continue;
      for (const json::Value& item : batch.items()) out.push_back(item);
    }
    return out;
  }

  std::vector<std::string> scripts;

 private:
  struct Posted {
    std::function<void()> fn;
    std::chrono::milliseconds delay;
  };
  std::optional<std::function<void()>> take(bool delayed) {
    std::lock_guard lock(mutex_);
    for (auto it = posted_.begin(); it != posted_.end(); ++it) {
      if ((it->delay.count() > 0) == delayed) {
        auto fn = std::move(it->fn);
        posted_.erase(it);
        return fn;
      }
    }
    return std::nullopt;
  }
  std::mutex mutex_;
  std::deque<Posted> posted_;
};

// Test commands, then the launcher's own:
//   echo {value}            answers value at once
//   later {value}           answers value from a background task
//   stream {onEvent, value} from a background task: one event, two messages
//                           on the page's channel, then the answer
bool test_commands(AppHandle& app, std::string_view name, const json::Value& args, Reply reply) {
  const json::Value* v = args.find("value");
  const json::Value value = v ? *v : json::Value();
  if (name == "echo") {
    reply(value);
    return true;
  }
  if (name == "later") {
    app.spawn([reply, value] { reply(value); });
    return true;
  }
  if (name == "stream") {
    const json::Value* ch = args.find("onEvent");
    ChannelSender send = app.channel(ch ? ch->as_u64() : 0);
    app.spawn([&app, send, reply, value] {
      app.emit("progress", value);
      send(json::Value("first"));
      send(json::Value("second"));
      reply(value);
    });
    return true;
  }
  return dispatch(app, name, args, std::move(reply));
}

struct BridgeTest : ::testing::Test {
  // The window's application handle: events and channels go through the
  // bridge; background tasks wait until the test runs them.
  BridgeTest() {
    app.args = {"--install-game"};
    app.on_event = [this](const std::string& event, const json::Value& payload) {
      bridge.emit(event, payload);
    };
    app.on_channel_message = [this](std::uint64_t channel, const json::Value& message) {
      bridge.send_channel(channel, message);
    };
    app.channel_with = [this](std::uint64_t channel) { return bridge.channel(channel); };
    app.task_mode = RecordingApp::Tasks::held;
    bridge.set_command_handler(test_commands);
    bridge.add_service("dialog", "dialogs");
  }

  // What bridge.js posts.
  void ready(std::string_view load = "load-1") {
    bridge.on_page_message(R"({"kind":"ready","load":")" + std::string(load) + "\"}");
  }
  void invoke(std::uint64_t id, std::string_view cmd, std::string_view args = "{}",
              std::string_view load = "load-1") {
    json::Value m = json::Value::object();
    m.set("kind", "invoke");
    m.set("load", load);
    m.set("id", json::Value(id));
    m.set("cmd", cmd);
    m.set("args", *json::parse(args));
    bridge.on_page_message(json::write_compact(m));
  }

  std::vector<std::string> compact(const std::vector<json::Value>& values) {
    std::vector<std::string> out;
    for (const auto& v : values) out.push_back(json::write_compact(v));
    return out;
  }

  FakeHost host;
  RecordingApp app;
  PageBridge bridge{host, app};
};

using Strings = std::vector<std::string>;

TEST_F(BridgeTest, ACommandAnswersItsCallById) {
  ready();
  invoke(7, "get_launch_args");
  invoke(8, "echo", R"({"value":{"a":[1,null]}})");
  host.pump();
  ASSERT_EQ(host.scripts.size(), 1u);
  // Addressed to the ready document.
  EXPECT_EQ(host.scripts[0],
            R"(window.__HARROWMERE__._deliver("load-1",[{"k":"r","id":7,"ok":["--install-game"]},)"
            R"({"k":"r","id":8,"ok":{"a":[1,null]}}]);)");
}

TEST_F(BridgeTest, AnswersEventsAndChannelMessagesShareOneOrderedStream) {
  ready();
  invoke(1, "stream", R"({"onEvent":5,"value":"done"})");
  app.emit("before", json::Value(0));
  app.run_held_tasks();
  app.emit("after", json::Value(1));
  host.next_frame();
  EXPECT_EQ(compact(host.items()),
            (Strings{R"({"k":"e","event":"before","payload":0})",
                     R"({"k":"e","event":"progress","payload":"done"})",
                     R"({"k":"c","channel":5,"index":0,"message":"first"})",
                     R"({"k":"c","channel":5,"index":1,"message":"second"})",
                     R"({"k":"r","id":1,"ok":"done"})", R"({"k":"e","event":"after","payload":1})"}));
}

TEST_F(BridgeTest, AnswersGoAtOnceWhileEventsWaitForTheNextFrame) {
  ready();
  app.emit("e", json::Value(1));
  host.pump();
  ASSERT_EQ(host.scripts.size(), 1u) << "the first event of a frame goes at once";
  EXPECT_EQ(host.delays(), std::vector<std::chrono::milliseconds>{shell::kFrame});

  app.emit("e", json::Value(2));
  app.emit("e", json::Value(3));
  host.pump();
  EXPECT_EQ(host.scripts.size(), 1u) << "more events in the same frame wait";
  host.next_frame();
  ASSERT_EQ(host.scripts.size(), 2u);
  EXPECT_EQ(host.batches()[1].items().size(), 2u) << "and go together";

  // Within a frame, an answer takes the events queued before it along.
  app.emit("e", json::Value(4));
  invoke(1, "echo", R"({"value":"now"})");
  host.pump();
  ASSERT_EQ(host.scripts.size(), 3u);
  EXPECT_EQ(compact(host.batches()[2].items()),
            (Strings{R"({"k":"e","event":"e","payload":4})", R"({"k":"r","id":1,"ok":"now"})"}));
}

TEST_F(BridgeTest, NothingIsSentBeforeThePageIsReady) {
  app.emit("early", json::Value(1));
  invoke(1, "echo", R"({"value":1})");  // not ready: from no page the bridge knows
  host.next_frame();
  EXPECT_TRUE(host.scripts.empty());
  ready();
  host.pump();
  EXPECT_EQ(compact(host.items()), Strings{R"({"k":"e","event":"early","payload":1})"});
}

TEST_F(BridgeTest, RefusedOperationsUnavailableServicesAndUnknownCommandsAnswerPlainTexts) {
  struct Case {
    const char* cmd;
    const char* args;
    const char* error;
  };
  const Case cases[] = {
      {"plugin:dialog|confirm", R"({"message":"Sure?"})",
       "plugin:dialog|confirm not allowed: the launcher's page has no permission for this operation"},
      {"plugin:fs|read_file", R"({"path":"/etc/passwd"})",
       "plugin:fs|read_file not allowed: the launcher's page has no permission for this operation"},
      {"plugin:updater|check", "{}", "plugin:updater|check: the updater service is not available"},
      {"plugin:process|exit", R"({"code":3})", "plugin:process|exit: the process service is not available"},
      {"Load_settings", "{}", "Command Load_settings not found"},
      {"install_game", "{}", "command install_game missing required key manifestUrl"},
  };
  ready();
  std::uint64_t id = 1;
  for (const Case& c : cases) invoke(id++, c.cmd, c.args);
  app.run_held_tasks();
  host.pump();
  const auto items = host.items();
  ASSERT_EQ(items.size(), std::size(cases));
  for (std::size_t i = 0; i < items.size(); ++i) {
    EXPECT_EQ(items[i].find("id")->as_u64(), i + 1);
    const json::Value* e = items[i].find("err");
    ASSERT_NE(e, nullptr) << cases[i].cmd;
    EXPECT_EQ(e->as_string(), cases[i].error);
  }
  EXPECT_EQ(app.held_tasks(), 0u);
}

TEST_F(BridgeTest, MalformedMessagesAreIgnored) {
  const char* messages[] = {
      "",
      "not json",
      "[]",
      "\"invoke\"",
      "{}",
      R"({"kind":"invoke","load":"load-1","cmd":"echo"})",
      R"({"kind":"invoke","load":"load-1","id":-1,"cmd":"echo"})",
      R"({"kind":"invoke","load":"load-1","id":1.5,"cmd":"echo"})",
      R"({"kind":"invoke","load":"load-1","id":"1","cmd":"echo"})",
      R"({"kind":"invoke","load":"load-1","id":1,"cmd":7})",
      R"({"kind":"invoke","id":1,"cmd":"echo"})",
      R"({"kind":"invoke","load":"","id":1,"cmd":"echo"})",
      R"({"kind":"invoke","load":"another","id":1,"cmd":"echo"})",
      R"({"kind":"call","load":"load-1","id":1,"cmd":"echo"})",
      R"({"kind":"ready","load":"load-1"})",       // a document says it once
      R"x({"kind":"ready","load":"load-2\")"})x",  // a token that could not stand in a script
      R"({"kind":7,"load":"load-1","id":1,"cmd":"echo"})",
  };
  ready();
  for (const char* m : messages) bridge.on_page_message(m);
  host.next_frame();
  EXPECT_TRUE(host.scripts.empty()) << host.scripts.front();
  invoke(1, "echo", R"({"value":"still here"})");
  host.pump();
  EXPECT_EQ(compact(host.items()), Strings{R"({"k":"r","id":1,"ok":"still here"})"});
}

TEST_F(BridgeTest, AReloadDropsWhatWasMeantForTheOldPage) {
  ready("old");
  invoke(1, "stream", R"({"onEvent":3,"value":"old answer"})", "old");
  invoke(2, "later", R"({"value":"old answer"})", "old");
  app.emit("queued", json::Value(0));
  invoke(3, "echo", R"({"value":"old answer"})", "old");  // queued, never flushed
  const std::uint64_t before = bridge.generation();

  bridge.on_navigation_started();  // reload
  EXPECT_EQ(bridge.generation(), before);
  ready("new");  // the reloaded page's first word
  EXPECT_EQ(bridge.generation(), before + 1);
  invoke(4, "echo", R"({"value":"too late"})", "old");  // the old document's last word
  host.next_frame();
  EXPECT_TRUE(host.items().empty()) << host.scripts.front();

  // The new page numbers its calls from 1 again; its channel 3 is not the old one.
  invoke(1, "later", R"({"value":"new answer"})", "new");
  ChannelSender fresh = app.channel(3);
  app.run_held_tasks();  // old tasks finish (answers 1 and 2, channel 3) along with the new one
  fresh(json::Value("for the new page"));
  app.emit("after", json::Value(1));
  host.next_frame();
  EXPECT_EQ(compact(host.items_for("new")),
            (Strings{R"({"k":"e","event":"progress","payload":"old answer"})",
                     R"({"k":"r","id":1,"ok":"new answer"})",
                     R"({"k":"c","channel":3,"index":0,"message":"for the new page"})",
                     R"({"k":"e","event":"after","payload":1})"}));
  EXPECT_EQ(host.items().size(), 4u) << "everything went to the new page";
}

// A navigation that never replaces the page (a download, a 204, an error, a
// cancellation) leaves the page answered: everything stays addressed to it
// until another document says it is ready.
TEST_F(BridgeTest, TheShownPageStaysAnsweredUntilAnotherSaysItIsReady) {
  ready("shown");
  invoke(1, "echo", R"({"value":"before"})", "shown");
  host.pump();
  // A navigation starts and turns into a download.
  bridge.on_navigation_started();
  invoke(2, "later", R"({"value":"after"})", "shown");
  app.emit("still", json::Value(true));
  app.run_held_tasks();
  host.next_frame();
  EXPECT_EQ(compact(host.items_for("shown")),
            (Strings{R"({"k":"r","id":1,"ok":"before"})", R"({"k":"e","event":"still","payload":true})",
                     R"({"k":"r","id":2,"ok":"after"})"}));
  EXPECT_EQ(host.addressed().size(), host.batches().size());
  for (const auto& [to, batch] : host.addressed()) EXPECT_EQ(to, "shown");
}

TEST_F(BridgeTest, EmitsFromManyThreadsKeepEachThreadsOrder) {
  ready();
  constexpr int kThreads = 8;
  constexpr int kEach = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int n = 0; n < kEach; ++n) {
        json::Value p = json::Value::object();
        p.set("t", t);
        p.set("n", n);
        app.emit("tick", p);
      }
    });
  }
  // The UI loop keeps delivering meanwhile.
  std::atomic<bool> done = false;
  std::thread joiner([&] {
    for (auto& t : threads) t.join();
    done = true;
  });
  while (!done) host.next_frame();
  joiner.join();
  host.next_frame();
  std::vector<int> next(kThreads, 0);
  std::size_t count = 0;
  for (const json::Value& item : host.items()) {
    const json::Value* p = item.find("payload");
    const auto t = static_cast<std::size_t>(p->find("t")->as_u64());
    EXPECT_EQ(p->find("n")->as_i64(), next[t]) << "thread " << t;
    next[t] = static_cast<int>(p->find("n")->as_i64()) + 1;
    ++count;
  }
  EXPECT_EQ(count, std::size_t{kThreads * kEach});
}

TEST_F(BridgeTest, NothingGoesToAClosedWindow) {
  ready();
  invoke(1, "later", R"({"value":1})");
  app.emit("queued", json::Value(0));
  bridge.on_window_closed();
  app.run_held_tasks();
  app.emit("late", json::Value(1));
  host.next_frame();
  EXPECT_TRUE(host.scripts.empty());
}

TEST_F(BridgeTest, EveryDocumentGetsTheBridgeScriptFirstThenTheServices) {
  bridge.add_service("process");
  bridge.add_service("shell", "link-opener");
  EXPECT_EQ(bridge.page_scripts(), (Strings{"bridge", "dialogs", "link-opener"}));
}

#ifndef _WIN32
// ---- bridge.js, run by node --------------------------------------------------

std::string str(const json::Value* v) { return v && v->is_string() ? v->as_string() : "<not a string>"; }

// bridge.js in node (tests/bridge/page-in-node.js), talking over pipes: what
// the page posts goes to the bridge, and the bridge's scripts run in the page.
class NodePage {
 public:
  explicit NodePage(const std::string& transport) {
    int to_child[2];
    int from_child[2];
    if (::pipe(to_child) != 0 || ::pipe(from_child) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(to_child[0], 0);
      ::dup2(from_child[1], 1);
      ::close(to_child[1]);
      ::close(from_child[0]);
      const std::string harness = std::string(HM_SOURCE_DIR) + "/tests/bridge/page-in-node.js";
      const std::string script = std::string(HM_SOURCE_DIR) + "/src/shell/bridge.js";
      ::execl("/usr/bin/node", "node", harness.c_str(), script.c_str(), transport.c_str(), nullptr);
      ::_exit(127);
    }
    ::close(to_child[0]);
    ::close(from_child[1]);
    in_ = to_child[1];
    out_ = from_child[0];
  }
  ~NodePage() {
    if (in_ >= 0) ::close(in_);
    if (out_ >= 0) ::close(out_);
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  // Sends `request` and answers every line up to its "idle".
  std::vector<json::Value> request(const json::Value& request) {
    const std::string line = json::write_compact(request) + "\n";
    EXPECT_EQ(::write(in_, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    return until_idle();
  }

  std::vector<json::Value> until_idle() {
    std::vector<json::Value> lines;
    for (;;) {
      auto line = read_line();
      if (!line) {
        ADD_FAILURE() << "node said nothing more";
        return lines;
      }
      auto v = json::parse(*line);
      EXPECT_TRUE(v.ok()) << *line;
      if (!v) continue;
      if (v->find("idle")) return lines;
      lines.push_back(std::move(*v));
    }
  }

 private:
  std::optional<std::string> read_line() {
    for (;;) {
      if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return line;
      }
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, 20'000) <= 0) return std::nullopt;
      char chunk[4096];
      const ssize_t n = ::read(out_, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string buffer_;
};

// The page in node and the bridge, connected: every request's posted
// messages reach the bridge, and the bridge's scripts run in the page until
// neither has more to say. Answers what the page reported, in order.
struct NodeBridgeTest : BridgeTest {
  std::vector<std::string> exchange(const json::Value& request, bool next_frame = true) {
    return settle(node->request(request), next_frame);
  }
  std::vector<std::string> settle(std::vector<json::Value> lines, bool next_frame = true) {
    std::vector<std::string> reported;
    std::size_t sent = host.scripts.size();
    for (;;) {
      for (const json::Value& line : lines) {
        if (const json::Value* posted = line.find("posted")) {
          posted_.push_back(*posted);
          bridge.on_page_message(json::write_compact(*posted));
        } else {
          reported.push_back(json::write_compact(line));
        }
      }
      lines.clear();
      if (!hold_tasks) app.run_held_tasks();
      if (next_frame) {
        host.next_frame();
      } else {
        host.pump();
      }
      if (sent == host.scripts.size()) return reported;
      for (; sent < host.scripts.size(); ++sent) {
        json::Value run = json::Value::object();
        run.set("run", host.scripts[sent]);
        auto more = node->request(run);
        lines.insert(lines.end(), more.begin(), more.end());
      }
    }
  }
  json::Value req(std::string_view text) { return *json::parse(text); }

  void start(const std::string& transport) {
    node = std::make_unique<NodePage>(transport);
    settle(node->until_idle());  // the document's start: "ready"
  }

  std::unique_ptr<NodePage> node;
  std::vector<json::Value> posted_;
  bool hold_tasks = false;  // background tasks wait for the test
};

TEST_F(NodeBridgeTest, TheScriptTalksThroughEitherWebView) {
  for (const std::string transport : {"webkit", "webview2"}) {
    SCOPED_TRACE(transport);
    start(transport);
    ASSERT_EQ(posted_.size(), 1u);
    EXPECT_EQ(str(posted_.front().find("kind")), "ready");
    EXPECT_EQ(exchange(req(R"({"invoke":["get_launch_args"],"tag":1})")),
              Strings{R"({"tag":1,"ok":["--install-game"]})"});
    EXPECT_EQ(exchange(req(R"({"invoke":["Load_settings",{}],"tag":2})")),
              Strings{R"({"tag":2,"err":"Command Load_settings not found","type":"string"})"});
    EXPECT_EQ(exchange(req(R"({"listen":"progress","tag":3})")), Strings{R"({"tag":3,"ok":"listening"})"});
    const Strings channel = exchange(req(R"({"channel":true,"tag":4})"));
    ASSERT_EQ(channel.size(), 1u);
    const std::string id = std::to_string(json::parse(channel[0])->find("channel")->as_u64());
    EXPECT_EQ(exchange(req(R"({"invoke":["stream",{"onEvent":)" + id + R"(,"value":"v"}],"tag":5})")),
              (Strings{R"({"tag":3,"event":"v"})", R"({"tag":4,"message":"first"})",
                       R"({"tag":4,"message":"second"})", R"({"tag":5,"ok":"v"})"}));
    // The next web view shows a new document.
    bridge.on_navigation_started();
    posted_.clear();
  }
}

TEST_F(NodeBridgeTest, TheOldDocumentsAnswerDoesNotSettleTheNewDocumentsCall) {
  start("webview2");
  hold_tasks = true;
  exchange(req(R"({"invoke":["later",{"value":"old"}],"tag":"old"})"));  // call 1, still running
  bridge.on_navigation_started();
  exchange(req(R"({"reload":true})"));
  EXPECT_NE(str(posted_.back().find("load")), str(posted_.front().find("load")))
      << "each document has its own token";
  exchange(req(R"({"invoke":["later",{"value":"new"}],"tag":"new"})"));  // call 1 again
  EXPECT_EQ(app.held_tasks(), 2u);
  app.run_held_tasks();  // the old call's answer first
  EXPECT_EQ(exchange(json::Value::object()), Strings{R"({"tag":"new","ok":"new"})"});
}

// The page takes only what is addressed to its own document: a batch the
// back end sent to the document before (still on its way when the new one
// started) settles nothing.
TEST_F(NodeBridgeTest, ThePageDropsWhatIsAddressedToAnotherDocument) {
  start("webview2");
  hold_tasks = true;
  exchange(req(R"({"invoke":["later",{"value":"mine"}],"tag":"call"})"));  // call 1, waiting
  const std::string mine = str(posted_.front().find("load"));
  EXPECT_EQ(
      exchange(req(
          R"({"run":"window.__HARROWMERE__._deliver(\"another\",[{\"k\":\"r\",\"id\":1,\"ok\":\"stale\"}]);"})")),
      Strings{});
  EXPECT_EQ(exchange(req(R"({"run":"window.__HARROWMERE__._deliver(\")" + mine +
                         R"(\",[{\"k\":\"r\",\"id\":1,\"ok\":\"addressed\"}]);"})")),
            Strings{R"({"tag":"call","ok":"addressed"})"});
}

TEST_F(NodeBridgeTest, ADocumentInAFrameGetsNoBridge) {
  start("frame");
  EXPECT_TRUE(posted_.empty());
  EXPECT_EQ(exchange(req(R"({"invoke":["get_launch_args"],"tag":1})")),
            Strings{R"({"tag":1,"err":"no bridge in this document","type":"string"})"});
}
#endif

}  // namespace
}  // namespace hm::test
