// The page's platform operations without a window: which names the grants
// let through, and what the granted ones do with the application handle.
#include <algorithm>
#include <chrono>
#include <sstream>
#include <thread>

#include "app/commands.h"
#include "app/file-dialogs.h"
#include "app/platform-ops.h"
#include "support.h"

namespace hm::test {
namespace {

// Stands in for the front end: records what the operations asked of it and
// runs background tasks at once, so every call has replied when it returns.
class RecordingApp : public AppHandle {
 public:
  // Keeps a copy of the request and gives the preset answer. A test changes `confirm_answer`
  // before a call to play the user pressing the other button.
  bool confirm(const MessageDialog& d) override {
    messages.push_back(d);
    return confirm_answer;
  }
  std::optional<std::string> pick_folder(const FolderDialog& d) override {
    folders.push_back(d);
    return dialog_answer;
  }
  std::optional<std::string> save_file(const SaveDialog& d) override {
    saves.push_back(d);
    return dialog_answer;
  }
  void emit(const std::string& event, const json::Value& payload) override {
    events.emplace_back(event, payload);
  }
  // Channel messages are dropped, and `touched()` does not count them either.
  void send_channel(std::uint64_t, const json::Value&) override {}
  void request_exit(int code) override { exits.push_back(code); }
  void request_restart() override { ++restarts; }
  // Running the task inside the call is what lets `call()` read its answer straight away. The
  // count goes up first, so it also includes a task that throws.
  void spawn(std::function<void()> task) override {
    ++spawned;
    task();
  }
  const std::vector<std::string>& launch_args() const override { return args; }
  const LauncherConfig& config() const override { return cfg; }

  // Filled by a lambda run on the spot, so each test starts with the same identity. The update
  // address points at the local machine, so a check made with it would not go out to the network.
  // The app queries test expects this version and identifier back.
  LauncherConfig cfg = [] {
    LauncherConfig c;
    c.version = "0.1.3";
    c.identifier = "com.harrowmere.launcher";
    c.updater_endpoint = "http://127.0.0.1:9/latest.json";
    return c;
  }();
  std::vector<std::string> args;
  bool confirm_answer = true;
  // Shared by the folder and save dialogs. An empty optional plays the user cancelling.
  std::optional<std::string> dialog_answer = "/chosen";
  std::vector<MessageDialog> messages;
  std::vector<FolderDialog> folders;
  std::vector<SaveDialog> saves;
  std::vector<std::pair<std::string, json::Value>> events;
  std::vector<int> exits;
  int restarts = 0;
  int spawned = 0;

  // True once any recorder above holds something. A new recorder has to be added here too, or the
  // refusal test would miss an operation that reaches it. Reads through `launch_args()` and
  // `config()` leave no trace.
  bool touched() const {
    return !messages.empty() || !folders.empty() || !saves.empty() || !events.empty() || !exits.empty() ||
           restarts > 0 || spawned > 0;
  }
};

// What one call replied. `ok` holding a JSON null is a success without a value, as after a
// cancelled save, and differs from an empty `ok`, which means the call failed or never replied.
struct Answer {
  int replies = 0;
  std::optional<json::Value> ok;
  std::optional<std::string> err;
};

// Sends one operation through the dispatcher and returns its reply. Arguments that do not parse
// fail the test but do not stop it: the call goes on with an empty object.
Answer call(AppHandle& app, std::string_view name, std::string_view args_json = "{}") {
  auto args = json::parse(args_json);
  EXPECT_TRUE(args.ok()) << args_json;
  Answer a;
  // The lambda writes to the local `a` by reference, so the reply has to come before this function
  // returns. `RecordingApp::spawn` ensures that for background tasks; a handle that really
  // deferred them would leave a dangling reference.
  dispatch_platform_op(app, name, args ? *args : json::Value::object(), [&](Result<json::Value> r) {
    ++a.replies;
    if (r) {
      a.ok = r.value();
    } else {
      a.err = r.error();
    }
  });
  // Catches both a forgotten reply and a second one, which would otherwise overwrite or sit beside
  // the first.
  EXPECT_EQ(a.replies, 1) << name;
  return a;
}

TEST(PlatformGrants, OnlyTheListedOperationsAreGranted) {
  const std::vector<std::string> granted = {
      "plugin:app|name",         "plugin:app|version",
      "plugin:app|identifier",   "plugin:app|bundle_type",
      "plugin:event|listen",     "plugin:event|unlisten",
      "plugin:event|emit",       "plugin:dialog|message",
      "plugin:dialog|open",      "plugin:dialog|save",
      "plugin:shell|open",       "plugin:process|exit",
      "plugin:process|restart",  "plugin:updater|check",
      "plugin:updater|download", "plugin:updater|download_and_install",
      "plugin:updater|install",
  };
  // Besides operations that are not granted, the list holds near misses of granted names: other
  // letter case, a trailing space, a missing prefix, an extra part and the empty string. Matching
  // must therefore be exact. `load_settings` shows that a name without the plugin form is refused
  // here too.
  const std::vector<std::string> refused = {
      "plugin:dialog|confirm",  "plugin:dialog|ask",      "plugin:shell|execute",
      "plugin:shell|spawn",     "plugin:process|kill",    "plugin:fs|read_file",
      "plugin:http|fetch",      "plugin:Dialog|message",  "plugin:dialog|Message",
      "plugin:dialog|message ", "plugin:dialog",          "plugin:|",
      "dialog|message",         "plugin:updater|check|x", "",
      "load_settings",
  };
  // The whole list: an operation granted on top of these shows here.
  EXPECT_EQ(platform_op_grants(), granted);
  for (const auto& name : granted) EXPECT_TRUE(platform_op_granted(name)) << name;
  for (const auto& name : refused) EXPECT_FALSE(platform_op_granted(name)) << name;
}

TEST(PlatformGrants, ARefusedOperationIsNotRunAndItsTextNamesIt) {
  for (const char* name : {"plugin:dialog|confirm", "plugin:shell|execute", "plugin:fs|write_file"}) {
    RecordingApp app;
    // The arguments carry a message and a program, so an operation that did run would have
    // something to act on.
    const Answer a = call(app, name, R"({"message":"Delete everything?","program":"rm"})");
    ASSERT_TRUE(a.err) << name;
    EXPECT_EQ(*a.err,
              std::string(name) + " not allowed: the launcher's page has no permission for this operation");
    EXPECT_FALSE(app.touched()) << name;
  }
}

TEST(ProcessOps, ExitCarriesItsCodeAndRestartAsksForARestart) {
  // `exit` holds the expected code, or is empty when the call must fail. `error` is read only in
  // that second case.
  struct Case {
    const char* args;
    std::optional<int> exit;
    const char* error;
  };
  // A missing or null code means 0, while a string is refused even if it spells a number.
  // 4294967296 is 2^32: cut to 32 bits it would become 0 and report a clean exit, so it has to be
  // an error.
  const Case cases[] = {
      {R"({"code":7})", 7, nullptr},
      {R"({})", 0, nullptr},
      {R"({"code":null})", 0, nullptr},
      {R"({"code":-2})", -2, nullptr},
      {R"({"code":"7"})", std::nullopt,
       "invalid args `code` for command `plugin:process|exit`: invalid type: string \"7\""},
      {R"({"code":4294967296})", std::nullopt,
       "invalid args `code` for command `plugin:process|exit`: invalid value"},
  };
  for (const Case& c : cases) {
    RecordingApp app;
    const Answer a = call(app, "plugin:process|exit", c.args);
    if (c.exit) {
      ASSERT_TRUE(a.ok) << c.args;
      // Comparing the whole vector also proves that the exit was requested just once.
      EXPECT_EQ(app.exits, std::vector<int>{*c.exit}) << c.args;
    } else {
      ASSERT_TRUE(a.err) << c.args;
      // `rfind` with position 0 is a prefix test, so the message may go on after the expected
      // text.
      EXPECT_EQ(a.err->rfind(c.error, 0), 0u) << *a.err;
      EXPECT_TRUE(app.exits.empty());
    }
  }
  RecordingApp app;
  EXPECT_TRUE(call(app, "plugin:process|restart").ok);
  EXPECT_EQ(app.restarts, 1);
  EXPECT_TRUE(app.exits.empty());
}

TEST(DialogOps, DialogsRunAsBackgroundTasksWithWhatThePageAsked) {
  // Sets the elevation state for the test, because the file dialogs are refused when the launcher
  // is elevated.
  const ScopedElevation unelevated(false);
  RecordingApp app;
  Answer a = call(app, "plugin:dialog|message", R"({"message":"Saved.","title":"Harrowmere"})");
  // An empty optional never equals a value, so this comparison also fails when the call returned
  // an error.
  EXPECT_EQ(a.ok, json::Value(true));
  app.confirm_answer = false;
  a = call(app, "plugin:dialog|message", R"({"message":"No title"})");
  EXPECT_EQ(a.ok, json::Value(false));
  ASSERT_EQ(app.messages.size(), 2u);
  EXPECT_EQ(app.messages[0].message, "Saved.");
  EXPECT_TRUE(app.messages[0].owned_by_window);    // the page's messages belong to its window
  EXPECT_EQ(app.messages[1].title, "Harrowmere");  // the product name when none is given

  a = call(app, "plugin:dialog|open", R"({"directory":true,"title":"Pick","defaultPath":"/games"})");
  EXPECT_EQ(a.ok, json::Value("/chosen"));
  ASSERT_EQ(app.folders.size(), 1u);
  EXPECT_EQ(app.folders[0].default_path, "/games");

  app.dialog_answer = std::nullopt;
  a = call(
      app, "plugin:dialog|save",
      R"({"title":"Save","defaultPath":"/home/p/session.json","filters":[{"name":"JSON","extensions":["json"]}]})");
  EXPECT_EQ(a.ok, json::Value());  // cancelled
  ASSERT_EQ(app.saves.size(), 1u);
  // The page gives one path, which reaches the dialog split at its last slash:
  // `/home/p/session.json` becomes the folder `/home/p` and the name `session.json`.
  EXPECT_EQ(app.saves[0].default_path, "/home/p");
  EXPECT_EQ(app.saves[0].file_name, "session.json");
  ASSERT_EQ(app.saves[0].filters.size(), 1u);
  EXPECT_EQ(app.saves[0].filters[0].extensions, std::vector<std::string>{"json"});
  // Two messages, one folder dialog and one save dialog, each run as its own task.
  EXPECT_EQ(app.spawned, 4);

  // Refused before any dialog shows.
  const int shown = app.spawned;
  // In turn: no message text, an open request that is not for a folder, and a filter without
  // extensions. The unchanged count below shows that arguments are checked before a task is
  // spawned.
  EXPECT_TRUE(call(app, "plugin:dialog|message", R"({})").err);
  EXPECT_TRUE(call(app, "plugin:dialog|open", R"({"directory":false})").err);
  EXPECT_TRUE(call(app, "plugin:dialog|save", R"({"filters":[{"name":"x"}]})").err);
  EXPECT_EQ(app.spawned, shown);
}

// An elevated launcher's file dialogs would browse, rename and delete with
// administrator rights: none opens, from the page's operations or from the
// commands that ask for a folder or a file; messages still show.
TEST(DialogOps, AnElevatedLauncherOpensNoFileDialog) {
  const ScopedElevation elevated(true);
  RecordingApp app;
  EXPECT_EQ(call(app, "plugin:dialog|open", R"({"directory":true})").err, kNoFileDialogsElevated);
  EXPECT_EQ(call(app, "plugin:dialog|save", R"({"defaultPath":"C:/Windows/x.json"})").err,
            kNoFileDialogsElevated);
  // Both commands get the same session, so that the error seen is the elevation refusal and not a
  // complaint about missing arguments.
  const std::string session = R"({"session":{"authToken":"t","uid":"u","email":"e@x","issuedAt":1}})";
  for (const char* command : {"pick_game_install_folder", "save_session_file_for_editor"}) {
    std::optional<Result<json::Value>> answer;
    // Commands go through `dispatch`, not the platform operations, so the refusal has to hold on
    // this second path as well. The boolean it returns is checked apart from the reply.
    ASSERT_TRUE(dispatch(app, command, *json::parse(session), [&](Result<json::Value> r) { answer = r; }));
    ASSERT_TRUE(answer) << command;
    // `*answer` is the result itself, so this asserts that it holds an error before `error()` is
    // read.
    ASSERT_FALSE(*answer) << command;
    EXPECT_EQ(answer->error(), kNoFileDialogsElevated) << command;
  }
  EXPECT_TRUE(app.folders.empty());
  EXPECT_TRUE(app.saves.empty());
  EXPECT_EQ(call(app, "plugin:dialog|message", R"({"message":"Done."})").ok, json::Value(true));
}

TEST(EventOps, ListenChecksTheNameAndEmitReachesThePage) {
  RecordingApp app;
  // The handler number comes back as the listener's id: 3 goes in, 3 comes out, and `unlisten`
  // then takes it as `eventId`.
  EXPECT_EQ(call(app, "plugin:event|listen", R"({"event":"game-install-progress","handler":3})").ok,
            json::Value(std::uint64_t{3}));
  EXPECT_TRUE(call(app, "plugin:event|unlisten", R"({"event":"game-install-progress","eventId":3})").ok);
  // A name with a space, an empty name, a missing handler and a missing name.
  for (const char* bad : {R"({"event":"bad name","handler":1})", R"({"event":"","handler":1})",
                          R"({"event":"x"})", R"({"handler":1})"}) {
    EXPECT_TRUE(call(app, "plugin:event|listen", bad).err) << bad;
  }
  EXPECT_TRUE(call(app, "plugin:event|emit", R"({"event":"ping","payload":{"n":1}})").ok);
  ASSERT_EQ(app.events.size(), 1u);
  EXPECT_EQ(app.events[0].first, "ping");
  EXPECT_EQ(json::write_compact(app.events[0].second), R"({"n":1})");
}

TEST(AppOps, QueriesAnswerTheLaunchersIdentity) {
  RecordingApp app;
  EXPECT_EQ(call(app, "plugin:app|name").ok, json::Value("Harrowmere"));
  EXPECT_EQ(call(app, "plugin:app|version").ok, json::Value("0.1.3"));
  EXPECT_EQ(call(app, "plugin:app|identifier").ok, json::Value("com.harrowmere.launcher"));
}

TEST(LinkAddress, AcceptsExactlyWhatTheAddressPatternAccepts) {
  struct Case {
    std::string address;
    bool allowed;
  };
  const std::vector<Case> cases = {
      {"https://example.com", true},
      {"http://a.b", true},
      {"https://ab", true},  // \w+ gives one letter back to .+
      {"https://a_", true},
      {"https://_x", true},
      {"mailto:a@b", true},
      {"tel:55", true},
      {"https://a b", true},
      {"https://a\tb", true},
      {std::string("https://a\0", 10), true},
      {"https://a\xe2\x80\xa8", true},  // U+2028 as UTF-8 bytes is not a line break here
      {"https://ab\n", true},           // .+ stops before the line break, having matched b
      {"https://a\nb", false},
      {"https://a\rb", false},
      {"https://a", false},
      {"https://", false},
      {"https://-a", false},
      {"https://\xc3\xa9t\xc3\xa9", false},
      {"https:/ab", false},
      {"httpss://ab", false},
      {"Https://ab", false},
      {"mailto:", false},
      {"mailto:+a", false},
      {"tel:+15550100", false},
      {"tel:1", false},
      {" https://ab", false},
      {"\nhttps://ab", false},  // ^ is the start of the address only
      {"x\nhttps://ab", false},
      {"ftp://ab", false},
      {"", false},
  };
  // Written as JSON in the failure message so that control characters show as escapes.
  for (const Case& c : cases) {
    EXPECT_EQ(link_address_allowed(c.address), c.allowed) << json::write_compact(json::Value(c.address));
  }
}

// A matcher that recurses once per character, as some `std::regex` implementations do, could run
// out of stack on input this long.
TEST(LinkAddress, AMillionCharacterAddressIsDecidedWithoutRecursion) {
  const std::string tail(1'000'000, 'a');
  EXPECT_TRUE(link_address_allowed("https://" + tail));
  EXPECT_TRUE(link_address_allowed("mailto:" + tail + "\n"));
  EXPECT_FALSE(link_address_allowed("https://-" + tail));
  RecordingApp app;
  const std::string refused = "ftp://" + tail;
  const Answer a =
      call(app, "plugin:shell|open", json::write_compact(json::Value::object().set("path", refused)));
  ASSERT_TRUE(a.err);
  EXPECT_TRUE(
      a.err->ends_with(" may not be opened: only http, https, mailto and tel addresses are allowed."));
}

// The link opener with a recording xdg-open first on PATH.
class LinkOpener : public Sandbox {
 protected:
  void SetUp() override {
#ifdef _WIN32
    GTEST_SKIP() << "the recording opener is xdg-open; Windows opens addresses with ShellExecuteW";
#endif
    // The base set-up runs first, since the lines below write under `root`.
    Sandbox::SetUp();
    const fs::path bin = root / "bin";
    // The script appends its first argument as one line, so several openings add up in the same
    // file.
    write_file(bin / "xdg-open",
               "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"" + (root / "opened").string() + "\"\n");
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    // Our directory comes first, so a real xdg-open in the system directories is not picked.
    set_env("PATH", bin.string() + ":/usr/bin:/bin");
  }

  // The opener runs detached: wait until it has written `lines` lines.
  std::vector<std::string> opened(std::size_t lines) {
    std::vector<std::string> out;
    // Polls up to 100 times with 50 ms between, about five seconds. When time runs out it returns
    // what it has, so the caller's comparison fails instead of hanging.
    for (int i = 0; i < 100; ++i) {
      out.clear();
      std::istringstream in(read_file(root / "opened"));
      for (std::string line; std::getline(in, line);) out.push_back(line);
      if (out.size() >= lines) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return out;
  }
};

TEST_F(LinkOpener, OnlyAddressesOfTheAllowedPatternReachTheBrowser) {
  const std::vector<std::string> allowed = {"https://example.com/news", "http://a.b",
                                            "mailto:player@example.com", "tel:5550100", "https://x1"};
  const std::vector<std::string> refused = {
      "https://",           "https://a",           "http://-evil.example",      "HTTPS://example.com",
      "file:///etc/passwd", "javascript:alert(1)", " https://example.com",      "mailto:",
      "tel:+15550100",      "ftp://example.com/x", "--help https://example.com"};
  RecordingApp app;
  for (const auto& url : allowed) {
    const Answer a =
        call(app, "plugin:shell|open", json::write_compact(json::Value::object().set("path", url)));
    EXPECT_TRUE(a.ok) << url << ": " << a.err.value_or("");
  }
  for (const auto& url : refused) {
    const Answer a =
        call(app, "plugin:shell|open", json::write_compact(json::Value::object().set("path", url)));
    ASSERT_TRUE(a.err) << url;
    EXPECT_EQ(*a.err, "The address " + url +
                          " may not be opened: only http, https, mailto and tel addresses are allowed.");
  }
  // An allowed address is still refused when the page also tries to choose the program.
  EXPECT_TRUE(call(app, "plugin:shell|open", R"({"path":"https://example.com","with":"firefox"})").err);
  EXPECT_EQ(call(app, "plugin:shell|open", R"({})").err,
            "command plugin:shell|open missing required key path");

  // Detached openers may finish in any order, so both lists are sorted. The comparison covers
  // whole lists, so a refused address found in the file would fail it too.
  auto got = opened(allowed.size());
  std::sort(got.begin(), got.end());
  auto want = allowed;
  std::sort(want.begin(), want.end());
  EXPECT_EQ(got, want);
}

TEST_F(LinkOpener, AMissingOpenerIsReportedNotIgnored) {
  // Replaces the path from `SetUp` with a folder this test puts nothing in, so the recording
  // opener cannot be found.
  set_env("PATH", (root / "empty").string());
  RecordingApp app;
  const Answer a = call(app, "plugin:shell|open", R"({"path":"https://example.com/x"})");
  EXPECT_EQ(a.err, "Could not open the address: xdg-open was not found on PATH.");
}

}  // namespace
}  // namespace hm::test
