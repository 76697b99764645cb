// The player's whole path, through the real launcher window (WebKitWebDriver
// under Xvfb) against the demo stack: the Auth Emulator, nginx on loopback
// with the published demo game and the update channel. Each test has its own
// data folder and Program Files; msiexec.exe is a recording stand-in. Every
// step leaves a screenshot in artifacts/demo/ (HM_DEMO_ARTIFACTS).
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <memory>
#include <regex>
#include <set>
#include <thread>

#include "child-process.h"
#include "json/json.h"
#include "support.h"
#include "updater/base64.h"
#include "webdriver.h"

namespace hm::test {
namespace {

const fs::path kStack = HM_DEMO_STACK_DIR;
const fs::path kStackScript = fs::path(HM_SOURCE_DIR) / "scripts" / "demo-stack.sh";
constexpr const char* kSeedEmail = "player@harrowmere.test";
constexpr const char* kSeedPassword = "harrowmere-demo";
// The page has drawn its shell (the launcher's page carries no test marker).
constexpr const char* kPageReady =
    "window.__HARROWMERE__ && document.readyState === 'complete' && "
    "!!document.querySelector('#root > .app-shell')";

using Env = std::map<std::string, std::optional<std::string>>;

int stack(const std::string& args) {
  const std::string cmd = "HM_DEMO_DIR='" + kStack.string() + "' HM_DEMO_BUILD_DIR='" + HM_DEMO_BUILD_DIR +
                          "' bash '" + kStackScript.string() + "' " + args + " >>'" +
                          (kStack / "test-stack.log").string() + "' 2>&1";
  return std::system(cmd.c_str());
}

fs::path artifacts() {
  const char* a = std::getenv("HM_DEMO_ARTIFACTS");
  return a && *a ? fs::path(a) : fs::path(HM_SOURCE_DIR) / "artifacts" / "demo";
}

// The stack (started here unless it already runs), one display and one
// WebDriver server for the whole program.
class DemoStack : public ::testing::Environment {
 public:
  void SetUp() override {
    started_stack_ = std::system(("HM_DEMO_DIR='" + kStack.string() + "' bash '" + kStackScript.string() +
                                  "' status | grep -q 'nginx: running'")
                                     .c_str()) != 0;
    if (started_stack_) {
      ASSERT_EQ(stack("start"), 0) << "see " << (kStack / "test-stack.log");
    }
    const char* d = std::getenv("DISPLAY");
    if (d && *d) {
      display = d;
    } else {
      const fs::path log =
          fs::temp_directory_path() / ("hm-demo-xvfb-" + std::to_string(::getpid()) + ".log");
      xvfb_ = start_xvfb("1280x800x24", log, display);
      ASSERT_TRUE(xvfb_) << "Xvfb did not start: " << read_file(log);
    }
    fs::create_directories(artifacts());
  }
  void TearDown() override {
    xvfb_.reset();
    stack("publish-update");  // the channel offers nothing newer again
    if (started_stack_) stack("stop");
  }
  std::string display;

 private:
  bool started_stack_ = false;
  std::unique_ptr<ChildProcess> xvfb_;
};

DemoStack* g_stack = nullptr;

// One player's machine: a data folder, Program Files, the recording
// installer, the launcher's exit status, and a WebDriver server whose
// sessions start the launcher in that environment.
class DemoTest : public Sandbox {
 protected:
  std::unique_ptr<ChildProcess> driver;
  std::unique_ptr<WebDriverClient> wd;
  int shot = 0;

  fs::path data() const { return root / "data" / "Harrowmere"; }
  fs::path game_root() const { return default_install_root(); }
  fs::path exit_status() const { return root / "exit-status"; }
  fs::path installer_calls() const { return root / "installer-calls.txt"; }
  fs::path launch_record() const { return root / "launch-record.json"; }

  void SetUp() override {
    Sandbox::SetUp();
    // The stack is shared by every test (and every run): what an earlier one
    // changed and could not put back, because it failed half-way, is put back
    // here, before this test relies on it.
    ASSERT_NO_FATAL_FAILURE(restore_stack());
    fs::create_directories(program_files());
    const fs::path bin = root / "bin";
    write_file(bin / "launcher", "#!/bin/sh\nrm -f '" + exit_status().string() + "'\n'" +
                                     std::string(HM_LAUNCHER_BIN) + "' \"$@\"\necho $? > '" +
                                     exit_status().string() + "'\n");
    write_file(bin / "msiexec.exe", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> '" +
                                        installer_calls().string() + "'\n");
    fs::permissions(bin / "launcher", fs::perms::owner_all);
    fs::permissions(bin / "msiexec.exe", fs::perms::owner_all);
    const int port = free_tcp_port();
    driver = std::make_unique<ChildProcess>(
        std::vector<std::string>{"/usr/bin/WebKitWebDriver", "--port=" + std::to_string(port)},
        Env{{"DISPLAY", g_stack->display},
            {"XDG_DATA_HOME", (root / "data").string()},
            {"ProgramFiles", program_files().string()},
            {"ProgramFiles(x86)", std::nullopt},
            {"HARROWMERE_DEMO_RECORD", launch_record().string()},
            {"HARROWMERE_DEMO_SECONDS", "2"},
            {"PATH", bin.string() + ":/usr/local/bin:/usr/bin:/bin"}},
        root / "driver.log");
    ASSERT_TRUE(wait_for_port(port, 20));
    wd = std::make_unique<WebDriverClient>(port);
  }

  // The channel offers nothing newer than this build; every served game file
  // is the one the manifest describes.
  static void restore_stack() {
    auto latest =
        json::parse(read_file(kStack / "www" / "downloads" / "launcher" / "updates" / "latest.json"));
    const json::Value* offered = latest ? latest->find("version") : nullptr;
    if (!offered || !offered->is_string() || offered->as_string() != build_versions().running) {
      ASSERT_EQ(stack("publish-update"), 0) << "see " << (kStack / "test-stack.log");
    }
    const fs::path game = kStack / "www" / "downloads" / "game";
    auto m = json::parse(read_file(game / "manifest.json"));
    bool intact = m && m->find("files") && m->find("files")->is_array() && m->find("version") &&
                  m->find("version")->as_string() == "0.1.0" && fs::exists(game / "manifest.json.minisig");
    for (std::size_t i = 0; intact && i < m->find("files")->items().size(); ++i) {
      const json::Value& f = m->find("files")->items()[i];
      std::string p = f.find("path")->as_string();
      std::replace(p.begin(), p.end(), '\\', '/');
      intact = sha256_hex(read_file(game / "files" / p)) == f.find("sha256")->as_string();
    }
    if (!intact) {
      ASSERT_EQ(stack("publish-game"), 0) << "see " << (kStack / "test-stack.log");
    }
  }

  void TearDown() override {
    if (wd) wd->delete_session();
    driver.reset();
    // The demo game closes by itself; make sure of it.
    if (auto rec = json::parse(read_file(launch_record())); rec && rec->find("pid")) {
      ::kill(static_cast<pid_t>(rec->find("pid")->as_i64()), SIGTERM);
    }
    Sandbox::TearDown();
  }

  void open_window() {
    if (!wd->session().empty()) wd->delete_session();
    ASSERT_TRUE(wd->new_session((root / "bin" / "launcher").string())) << read_file(root / "driver.log");
    ASSERT_TRUE(wd->wait_until(kPageReady, 30));
  }

  void restart_window() {
    wd->delete_session();
    wait_for([&] { return fs::exists(exit_status()); }, 10);
    open_window();
  }

  std::string text() const {
    auto r = wd->execute("return document.body ? document.body.innerText : '';");
    return r.ok() && r.value.is_string() ? r.value.as_string() : "";
  }

  bool wait_text(const std::string& wanted, double seconds) const {
    return wait_for([&] { return text().find(wanted) != std::string::npos; }, seconds);
  }

  std::optional<std::string> find_xpath(const std::string& xpath) const {
    json::Value body = json::Value::object();
    body.set("using", "xpath");
    body.set("value", xpath);
    auto r = wd->request("POST", "/session/" + wd->session() + "/element", body, 10);
    if (!r.ok() || !r.value.is_object() || r.value.members().empty()) return std::nullopt;
    return r.value.members().front().value.as_string();
  }

  // Waits for an enabled button with exactly this text and clicks it.
  void press(const std::string& label, double seconds = 30) {
    const std::string xpath = "//button[normalize-space()='" + label + "' and not(@disabled)]";
    std::optional<std::string> button;
    ASSERT_TRUE(wait_for([&] { return (button = find_xpath(xpath)).has_value(); }, seconds))
        << "no button \"" << label << "\" in:\n"
        << text();
    auto r = wd->click(*button);
    ASSERT_TRUE(r.ok()) << r.error_text();
  }

  void type(const std::string& css, const std::string& value) {
    auto field = wd->find_css(css);
    ASSERT_TRUE(field) << css;
    const std::string element = "/session/" + wd->session() + "/element/" + *field;
    wd->request("POST", element + "/clear", json::Value::object());
    json::Value body = json::Value::object();
    body.set("text", value);
    auto r = wd->request("POST", element + "/value", body);
    ASSERT_TRUE(r.ok()) << r.error_text();
  }

  void screenshot(const std::string& step) {
    // The picture is of what the window has drawn: let the last change reach the screen.
    wd->execute_async(
        "const done = arguments[0]; const limit = setTimeout(done, 1000);"
        "requestAnimationFrame(() => requestAnimationFrame(() => { clearTimeout(limit); done(); }));");
    auto r = wd->request("GET", "/session/" + wd->session() + "/screenshot", std::nullopt);
    if (!r.ok() || !r.value.is_string()) return;
    auto png = updater::base64_decode(r.value.as_string(), true);
    if (!png) return;
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    char n[16];
    std::snprintf(n, sizeof n, "%02d", ++shot);
    std::string name = info->name();
    if (name.starts_with("DISABLED_")) name.erase(0, 9);
    write_file(artifacts() / (name + "-" + n + "-" + step + ".png"), *png);
  }

  void sign_in(const std::string& email, const std::string& password, bool register_first) {
    ASSERT_TRUE(wait_text("Sign in to play", 30)) << text();
    if (register_first) press("Need an account? Register");
    type("input[type=email]", email);
    type("input[type=password]", password);
    screenshot(register_first ? "register" : "sign-in");
    press(register_first ? "Create account" : "Sign in");
  }

  std::optional<int> launcher_exit(double seconds) const {
    std::optional<int> status;
    wait_for(
        [&] {
          auto t = read_file(exit_status());
          if (t.empty()) return false;
          status = std::atoi(t.c_str());
          return true;
        },
        seconds);
    return status;
  }

  // Presses a button as a keyboard player does: Enter on it once it is enabled.
  void key_press(const std::string& label, double seconds = 30) {
    const std::string xpath = "//button[normalize-space()='" + label + "' and not(@disabled)]";
    std::optional<std::string> button;
    ASSERT_TRUE(wait_for([&] { return (button = find_xpath(xpath)).has_value(); }, seconds))
        << "no button \"" << label << "\" in:\n"
        << text();
    // The driver's own way to focus it passes through the page itself: focus it
    // first, and leave that out of the record.
    json::Value args = json::Value::array();
    json::Value ref = json::Value::object();
    ref.set("element-6066-11e4-a52e-4f735466cecf", *button);  // W3C element reference
    args.push(ref);
    auto f = wd->execute("arguments[0].focus();", args);
    ASSERT_TRUE(f.ok()) << f.error_text();
    take_focus_log();
    json::Value body = json::Value::object();
    body.set("text", "\xEE\x80\x87");  // U+E007, the Enter key
    auto r = wd->request("POST", "/session/" + wd->session() + "/element/" + *button + "/value", body);
    ASSERT_TRUE(r.ok()) << r.error_text();
  }

  // From here on the page writes down every element that holds the focus, as
  // it changes: on focus events, on every change to the document, every frame
  // and every few milliseconds.
  void record_focus() {
    auto r = wd->execute(R"(
      if (window.__focusLog) return;
      const log = (window.__focusLog = []);
      const t0 = performance.now();
      const name = (el) => {
        if (!el) return 'none';
        if (el === document.body) return 'body';
        const cls = el.getAttribute('class') ? '.' + el.getAttribute('class').trim().split(/\s+/).join('.') : '';
        const type = el.tagName === 'INPUT' ? '[' + el.type + ']' : '';
        const label = el.tagName === 'BUTTON' ? ' "' + el.textContent.trim() + '"' : '';
        return el.tagName.toLowerCase() + type + cls + label + (el.disabled ? ' (disabled)' : '');
      };
      let last = '';
      const note = () => {
        const n = name(document.activeElement);
        if (n !== last) log.push(Math.round(performance.now() - t0) + ' ms ' + (last = n));
      };
      note();
      // The web view drops the focus of a control that went disabled at its next
      // frame: a control must hand the focus on before it disables itself.
      const disabled = Object.getOwnPropertyDescriptor(HTMLButtonElement.prototype, 'disabled');
      Object.defineProperty(HTMLButtonElement.prototype, 'disabled', {
        ...disabled,
        set(value) {
          if (value && !this.disabled && this === document.activeElement)
            log.push(Math.round(performance.now() - t0) + ' ms ' + name(this) + ' went disabled with the focus (disabled)');
          disabled.set.call(this, value);
        },
      });
      document.addEventListener('focusin', note, true);
      // A focused control that goes disabled drops the focus to the page, which
      // the page may take back before anything else could see it: caught here.
      document.addEventListener('focusout', (e) => {
        if (!e.relatedTarget && document.hasFocus())
          log.push(Math.round(performance.now() - t0) + ' ms body (dropped by ' + name(e.target) + ')');
        queueMicrotask(note);
      }, true);
      new MutationObserver(note).observe(document.documentElement,
          {subtree: true, childList: true, attributes: true, characterData: true});
      const frame = () => { note(); requestAnimationFrame(frame); };
      requestAnimationFrame(frame);
      setInterval(note, 4);)");
    ASSERT_TRUE(r.ok()) << r.error_text();
  }

  // The focus entries recorded since the last call.
  std::vector<std::string> take_focus_log() const {
    auto r = wd->execute("const l = window.__focusLog || []; return l.splice(0, l.length);");
    std::vector<std::string> entries;
    if (r.ok() && r.value.is_array())
      for (const auto& e : r.value.items()) entries.push_back(e.as_string());
    return entries;
  }

  // The focus never rested on the page itself, or on a control that cannot be
  // pressed, during the step; the log is kept in the artifacts.
  void expect_focus_kept(const std::string& step, const std::vector<std::string>& entries) {
    std::string joined;
    for (const auto& e : entries) joined += "  " + e + "\n";
    write_file(artifacts() / ("focus-" + step + ".txt"), joined);
    for (const auto& e : entries) {
      EXPECT_EQ(e.find(" ms body"), std::string::npos) << step << ": the focus fell to the page\n" << joined;
      EXPECT_EQ(e.find(" ms none"), std::string::npos) << step << ": nothing held the focus\n" << joined;
      EXPECT_EQ(e.find("(disabled)"), std::string::npos) << step << ": a disabled control held the focus\n"
                                                         << joined;
    }
  }

  bool focused_on(const std::string& css) const {
    auto r = wd->execute("return document.activeElement === document.querySelector(arguments[0]);", [&] {
      json::Value a = json::Value::array();
      a.push(css);
      return a;
    }());
    return r.ok() && r.value.is_bool() && r.value.as_bool();
  }

  json::Value manifest() const {
    auto m = json::parse(read_file(kStack / "www" / "downloads" / "game" / "manifest.json"));
    return m ? *m : json::Value();
  }
};

fs::path local(const fs::path& root, const std::string& manifest_path) {
  std::string p = manifest_path;
  std::replace(p.begin(), p.end(), '\\', '/');
  return root / p;
}

TEST_F(DemoTest, NewPlayerRegistersInstallsPlaysAndComesBack) {
  ASSERT_NO_FATAL_FAILURE(open_window());
  // "Checking session…" shows for a moment first; the page's browser tests
  // pin that order through the page's own paint log (tests/ui), which a poll
  // through the driver could miss.
  ASSERT_TRUE(wait_text("Sign in to play", 30)) << text();
  screenshot("signed-out");

  const std::string email = "newcomer-" + std::to_string(::getpid()) + "@harrowmere.test";
  ASSERT_NO_FATAL_FAILURE(sign_in(email, "a-good-password", true));
  ASSERT_TRUE(wait_text("Install the game to continue.", 30)) << text();
  ASSERT_TRUE(find_xpath("//button[normalize-space()='Install']")) << text();
  screenshot("main-panel-install");

  // Every width the bar takes, recorded by the page itself as it changes.
  wd->execute(R"(
    window.__widths = [];
    window.__details = [];
    new MutationObserver(() => {
      const bar = document.querySelector('.progress-bar');
      if (bar && bar.style.width) window.__widths.push(bar.style.width);
      const detail = document.querySelector('.progress-detail');
      if (detail) window.__details.push(detail.textContent);
    }).observe(document.body, {subtree: true, childList: true, attributes: true});
    // Every frame: how full the bar is drawn against the number below it.
    window.__ahead = [];
    const sample = () => {
      const bar = document.querySelector('.progress-bar:not(.indeterminate)');
      const number = document.querySelector('.progress-percent');
      if (bar && number) {
        const drawn = 100 * bar.getBoundingClientRect().width / bar.parentElement.getBoundingClientRect().width;
        if (drawn > parseFloat(number.textContent) + 1) window.__ahead.push(Math.round(drawn) + '% drawn at ' + number.textContent);
      }
      requestAnimationFrame(sample);
    };
    requestAnimationFrame(sample);)");
  ASSERT_NO_FATAL_FAILURE(press("Install"));
  ASSERT_TRUE(wait_text("Game installed — ready to play.", 120)) << text();
  screenshot("installed");
  auto widths = wd->execute("return window.__widths;");
  ASSERT_TRUE(widths.ok() && widths.value.is_array());
  std::set<std::string> distinct;
  for (const auto& w : widths.value.items()) distinct.insert(w.as_string());
  EXPECT_GE(distinct.size(), 2u) << "the bar did not move";
  auto ahead = wd->execute("return window.__ahead.join('\\n');");
  EXPECT_EQ(ahead.value.as_string(), "") << "the bar ran ahead of its number";
  // Under the measured bar, the size: "3.1 MB of 7.9 MB".
  auto details = wd->execute("return window.__details.find((d) => / of \\d/.test(d)) ?? '';");
  EXPECT_TRUE(details.ok() && details.value.is_string() && !details.value.as_string().empty())
      << "no size under the bar";

  // On disk: every file with its digest, the record and the settings.
  const json::Value m = manifest();
  ASSERT_TRUE(m.find("files"));
  for (const auto& f : m.find("files")->items()) {
    const fs::path p = local(game_root(), f.find("path")->as_string());
    EXPECT_EQ(sha256_hex(read_file(p)), f.find("sha256")->as_string()) << p;
  }
  const fs::path exe = local(game_root(), m.find("executable")->as_string());
  EXPECT_NE(fs::status(exe).permissions() & fs::perms::others_exec, fs::perms::none);
  auto record = json::parse(read_file(game_root() / ".install-record.json"));
  ASSERT_TRUE(record) << record.error();
  EXPECT_EQ(record->find("version")->as_string(), "0.1.0");
  EXPECT_EQ(record->find("gameRoot")->as_string(), game_root().string());
  EXPECT_EQ(record->find("executable")->as_string(), exe.string());
  EXPECT_EQ(read_file(data() / "settings.json"),
            "{\n  \"gameInstallPath\": \"" + game_root().string() + "\"\n}");

  // Play: the game starts with the session, the launcher leaves with 0.
  ASSERT_NO_FATAL_FAILURE(press("Play"));
  ASSERT_TRUE(wait_for([&] { return fs::exists(launch_record()); }, 30)) << text();
  EXPECT_EQ(launcher_exit(10), 0);
  auto launched = json::parse(read_file(launch_record()));
  ASSERT_TRUE(launched) << read_file(launch_record());
  std::vector<std::string> args;
  for (const auto& a : launched->find("args")->items()) args.push_back(a.as_string());
  ASSERT_GE(args.size(), 3u);
  EXPECT_TRUE(args[0].starts_with("-Uid=") && args[0].size() > 5) << args[0];
  EXPECT_EQ(args[1], "-SessionFile=" + (data() / "session.json").string());
  EXPECT_EQ(args[2], "-LaunchedFromLauncher");
  const fs::path cwd = launched->find("cwd")->as_string();
  EXPECT_TRUE(fs::is_directory(cwd / "Engine")) << cwd;
  ASSERT_TRUE(launched->find("session")->is_string()) << "HARROWMERE_SESSION was not set";
  auto session = json::parse(launched->find("sessionFileText")->as_string());
  ASSERT_TRUE(session) << launched->find("sessionFileText")->as_string();
  EXPECT_EQ(session->find("email")->as_string(), email);
  EXPECT_EQ("-Uid=" + session->find("uid")->as_string(), args[0]);
  EXPECT_FALSE(session->find("authToken")->as_string().empty());
  EXPECT_EQ(launched->find("session")->as_string(), (data() / "session.json").string());

  // Coming back: still signed in, Play offered, the folder in Settings.
  ASSERT_NO_FATAL_FAILURE(open_window());
  ASSERT_TRUE(wait_for([&] { return find_xpath("//button[normalize-space()='Play']").has_value(); }, 30))
      << text();
  screenshot("restored");
  ASSERT_NO_FATAL_FAILURE(press("Settings"));
  ASSERT_TRUE(wait_for(
      [&] {
        auto v =
            wd->execute("const i = document.querySelector('.path-row input'); return i ? i.value : null;");
        return v.ok() && v.value.is_string() && v.value.as_string() == game_root().string();
      },
      20))
      << text();
  screenshot("settings");
  const std::string moved = (root / "Games" / "Harrowmere").string();
  ASSERT_NO_FATAL_FAILURE(type(".path-row input", moved));
  ASSERT_NO_FATAL_FAILURE(press("Save"));
  ASSERT_TRUE(wait_text("Settings saved.", 10)) << text();
  screenshot("settings-saved");
  EXPECT_EQ(read_file(data() / "settings.json"), "{\n  \"gameInstallPath\": \"" + moved + "\"\n}");
}

// A keyboard player's path: every control that goes disabled while its action
// runs hands the focus on first (to the field typed in again, the status line,
// the progress region or the folder field), and the focus is somewhere
// meaningful again when the action has ended.
TEST_F(DemoTest, FocusStaysOnScreenWhileActionsRun) {
  ASSERT_NO_FATAL_FAILURE(open_window());
  ASSERT_TRUE(wait_text("Sign in to play", 30)) << text();
  ASSERT_NO_FATAL_FAILURE(record_focus());

  // A wrong password: the error, and the password field to type again.
  ASSERT_NO_FATAL_FAILURE(type("input[type=email]", kSeedEmail));
  ASSERT_NO_FATAL_FAILURE(type("input[type=password]", "not-the-password"));
  ASSERT_NO_FATAL_FAILURE(key_press("Sign in"));
  ASSERT_TRUE(
      wait_for([&] { return find_xpath("//p[@class='error' and contains(., 'auth/')]").has_value(); }, 30))
      << text();
  ASSERT_TRUE(wait_for([&] { return focused_on("input[type=password]"); }, 10));
  expect_focus_kept("sign-in-wrong-password", take_focus_log());

  // Registering an e-mail that has an account.
  ASSERT_NO_FATAL_FAILURE(key_press("Need an account? Register"));
  ASSERT_NO_FATAL_FAILURE(type("input[type=password]", kSeedPassword));
  ASSERT_NO_FATAL_FAILURE(key_press("Create account"));
  ASSERT_TRUE(wait_text("auth/email-already-in-use", 30)) << text();
  ASSERT_TRUE(wait_for([&] { return focused_on("input[type=password]"); }, 10));
  expect_focus_kept("create-account-taken", take_focus_log());

  // Signing in, then the check: the main button once it can be pressed.
  ASSERT_NO_FATAL_FAILURE(key_press("Already have an account? Sign in"));
  ASSERT_NO_FATAL_FAILURE(key_press("Sign in"));
  ASSERT_TRUE(wait_for([&] { return focused_on(".actions button.install:not([disabled])"); }, 60)) << text();
  expect_focus_kept("sign-in", take_focus_log());

  ASSERT_NO_FATAL_FAILURE(key_press("Install"));
  ASSERT_TRUE(wait_for([&] { return focused_on(".actions button.primary:not([disabled])"); }, 120)) << text();
  expect_focus_kept("install", take_focus_log());

  // The save dialog, cancelled.
  ASSERT_NO_FATAL_FAILURE(key_press("Save session for editor"));
  auto key =
      run_program(HM_X_KEY, {"Save session for Unreal Editor", "Escape"}, {{"DISPLAY", g_stack->display}});
  ASSERT_EQ(key.status, 0) << "no save dialog showed";
  ASSERT_TRUE(wait_text("Save cancelled.", 20)) << text();
  ASSERT_TRUE(wait_for([&] { return focused_on(".actions button:not([disabled])"); }, 10)) << text();
  expect_focus_kept("save-session-for-editor", take_focus_log());

  // Settings: the folder dialog, cancelled, then a save.
  ASSERT_NO_FATAL_FAILURE(key_press("Settings"));
  ASSERT_NO_FATAL_FAILURE(key_press("Browse"));
  key = run_program(HM_X_KEY, {"Select game install folder", "Escape"}, {{"DISPLAY", g_stack->display}});
  ASSERT_EQ(key.status, 0) << "no folder dialog showed";
  ASSERT_TRUE(wait_for(
      [&] { return find_xpath("//button[normalize-space()='Browse' and not(@disabled)]").has_value(); }, 20));
  ASSERT_TRUE(wait_for([&] { return focused_on(".path-row input"); }, 10));
  expect_focus_kept("browse", take_focus_log());
  ASSERT_NO_FATAL_FAILURE(key_press("Save"));
  ASSERT_TRUE(wait_text("Settings saved.", 10)) << text();
  expect_focus_kept("save-settings", take_focus_log());
  ASSERT_NO_FATAL_FAILURE(key_press("Close"));

  // Play: read while the launcher is still there to answer.
  ASSERT_NO_FATAL_FAILURE(key_press("Play"));
  std::vector<std::string> play;
  bool started = false;
  wait_for(
      [&] {
        for (auto& e : take_focus_log()) play.push_back(std::move(e));
        started = started || text().find("Game started — closing launcher…") != std::string::npos;
        return started || fs::exists(launch_record());
      },
      30);
  for (auto& e : take_focus_log()) play.push_back(std::move(e));
  EXPECT_TRUE(started) << "the launcher closed before its last words could be read";
  expect_focus_kept("play", play);
}

// The channel offers a newer build: the only action is the update, which
// downloads, verifies and hands the package to msiexec, and the launcher
// leaves with 0. The same package signed with another key hands nothing over.
TEST_F(DemoTest, NewerLauncherIsInstalledOnlyWithTheRightSignature) {
  struct Channel {
    ~Channel() { stack("publish-update"); }  // nothing newer again, for the tests that follow
  } channel;
  const std::string newer = build_versions().next_minor;
  ASSERT_EQ(stack("publish-update " + newer), 0);
  ASSERT_NO_FATAL_FAILURE(open_window());
  ASSERT_NO_FATAL_FAILURE(sign_in(kSeedEmail, kSeedPassword, false));
  ASSERT_NO_FATAL_FAILURE(press("Update Launcher (" + newer + ")"));
  screenshot("update-offered");
  EXPECT_EQ(launcher_exit(60), 0) << text();
  const std::string calls = read_file(installer_calls());
  EXPECT_TRUE(std::regex_search(
      calls, std::regex("^/i\n[^\n]+\\.msi\n/passive\n/promptrestart\nAUTOLAUNCHAPP=True\n")))
      << calls;

  const fs::path other = root / "other";
  fs::create_directories(other);
  ASSERT_EQ(std::system(("minisign -G -W -p '" + (other / "k.pub").string() + "' -s '" +
                         (other / "k.key").string() + "' >/dev/null")
                            .c_str()),
            0);
  ASSERT_EQ(stack("publish-update " + newer + " '" + (other / "k.key").string() + "'"), 0);
  fs::remove(installer_calls());
  ASSERT_NO_FATAL_FAILURE(open_window());
  ASSERT_TRUE(wait_text("Launcher update " + newer + " is available.", 60)) << text();
  ASSERT_NO_FATAL_FAILURE(record_focus());
  ASSERT_NO_FATAL_FAILURE(key_press("Update Launcher (" + newer + ")"));
  ASSERT_TRUE(wait_text("The signature was created with a different key than the one provided", 60))
      << text();
  // The refused update hands the focus back to the button, from the progress it went to.
  ASSERT_TRUE(wait_for([&] { return focused_on(".actions button.warning:not([disabled])"); }, 10));
  expect_focus_kept("update-refused", take_focus_log());
  screenshot("update-wrong-key");
  EXPECT_FALSE(fs::exists(installer_calls())) << read_file(installer_calls());
  EXPECT_FALSE(fs::exists(exit_status()));
}

// A file damaged on the server: the checksum text, the files before it
// kept, the damaged one kept as received, no record and no settings.
TEST_F(DemoTest, DamagedGameFileStopsTheInstall) {
  const json::Value m = manifest();
  const auto& files = m.find("files")->items();
  ASSERT_GE(files.size(), 3u);
  const json::Value& bad = files[files.size() / 2];
  const fs::path served =
      kStack / "www" / "downloads" / "game" / "files" / local(fs::path(), bad.find("path")->as_string());
  const std::string original = read_file(served);
  std::string damaged = original;
  damaged[damaged.size() / 2] = static_cast<char>(damaged[damaged.size() / 2] ^ 0x5a);
  write_file(served, damaged);
  struct Restore {
    fs::path p;
    std::string bytes;
    ~Restore() { write_file(p, bytes); }
  } restore{served, original};

  ASSERT_NO_FATAL_FAILURE(open_window());
  ASSERT_NO_FATAL_FAILURE(sign_in(kSeedEmail, kSeedPassword, false));
  ASSERT_NO_FATAL_FAILURE(press("Install"));
  const std::string wanted = "Checksum mismatch for " + bad.find("path")->as_string() + " (expected " +
                             bad.find("sha256")->as_string() + ", got " + sha256_hex(damaged) + ")";
  ASSERT_TRUE(wait_text(wanted, 120)) << text();
  screenshot("checksum-mismatch");
  bool before = true;
  for (const auto& f : files) {
    const fs::path p = local(game_root(), f.find("path")->as_string());
    if (&f == &bad) {
      EXPECT_EQ(read_file(p), damaged);
      before = false;
    } else if (before) {
      EXPECT_TRUE(fs::exists(p)) << p;
    } else {
      EXPECT_FALSE(fs::exists(p)) << p;
    }
  }
  EXPECT_FALSE(fs::exists(game_root() / ".install-record.json"));
  EXPECT_FALSE(fs::exists(data() / "settings.json"));
}

// The studio publishes the next build: the page offers it with its size, the
// update fetches what changed, leaves the player's files and ends on Play.
TEST_F(DemoTest, TheNextBuildIsOfferedAndOnlyWhatChangedIsFetched) {
  struct Restore {
    ~Restore() { stack("publish-game"); }
  } restore;
  ASSERT_NO_FATAL_FAILURE(open_window());
  ASSERT_NO_FATAL_FAILURE(sign_in(kSeedEmail, kSeedPassword, false));
  ASSERT_NO_FATAL_FAILURE(press("Install"));
  ASSERT_TRUE(wait_text("Game installed — ready to play.", 120)) << text();
  const fs::path save = game_root() / "HarrowmereDemo" / "Saved" / "SaveGames" / "slot1.sav";
  write_file(save, "the player's save");
  ASSERT_EQ(stack("publish-game 0.2.0"), 0);
  const json::Value next = manifest();

  ASSERT_NO_FATAL_FAILURE(restart_window());
  ASSERT_TRUE(wait_text("Game update 0.2.0 is available (2.3 MB to download).", 60)) << text();
  screenshot("game-update-offered");
  ASSERT_NO_FATAL_FAILURE(record_focus());
  ASSERT_NO_FATAL_FAILURE(key_press("Update game (0.2.0)"));
  ASSERT_TRUE(wait_for([&] { return find_xpath("//p[@class='progress-percent']").has_value(); }, 60))
      << text();
  screenshot("game-updating");
  ASSERT_TRUE(wait_text("Game updated — ready to play.", 120)) << text();
  ASSERT_TRUE(wait_for(
      [&] { return find_xpath("//button[normalize-space()='Play' and not(@disabled)]").has_value(); }, 30));
  screenshot("game-updated");
  expect_focus_kept("game-update", take_focus_log());

  for (const auto& f : next.find("files")->items()) {
    const std::string path = f.find("path")->as_string();
    EXPECT_EQ(sha256_hex(read_file(local(game_root(), path))), f.find("sha256")->as_string()) << path;
  }
  EXPECT_FALSE(fs::exists(game_root() / "Engine" / "Binaries")) << "the dropped file's folder went with it";
  EXPECT_EQ(read_file(save), "the player's save");
  auto installed = json::parse(read_file(game_root() / ".installed-manifest.json"));
  ASSERT_TRUE(installed);
  EXPECT_EQ(installed->find("version")->as_string(), "0.2.0");
}

// The demo launcher carries the demo key as its game key: a manifest that
// another key signed is refused in the window before any game file is fetched.
TEST_F(DemoTest, GameSignedWithAnotherKeyIsRefused) {
  const fs::path game = kStack / "www" / "downloads" / "game";
  const fs::path signature = game / "manifest.json.minisig";
  struct Restore {
    fs::path p;
    std::string bytes;
    ~Restore() { write_file(p, bytes); }
  } restore{signature, read_file(signature)};
  const std::string keys =
      " -p '" + (root / "other.pub").string() + "' -s '" + (root / "other.key").string() + "'";
  ASSERT_EQ(std::system(("minisign -G -W" + keys + " > /dev/null").c_str()), 0);
  ASSERT_EQ(std::system(("minisign -S -s '" + (root / "other.key").string() + "' -m '" +
                         (game / "manifest.json").string() + "' -x '" + signature.string() + "' > /dev/null")
                            .c_str()),
            0);

  ASSERT_NO_FATAL_FAILURE(open_window());
  ASSERT_NO_FATAL_FAILURE(sign_in(kSeedEmail, kSeedPassword, false));
  ASSERT_NO_FATAL_FAILURE(press("Install"));
  ASSERT_TRUE(wait_text("The game manifest is signed with a key this launcher does not trust.", 60))
      << text();
  screenshot("game-signed-with-another-key");
  // The install folder may have been tried for writing; no game file is in it.
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(game_root(), ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    EXPECT_FALSE(it->is_regular_file()) << it->path();
  }
}

// The README's first command without a display: the seeded player signs
// in, installs, receives the studio's next build and plays, one screenshot a
// step (run by scripts/run-launcher.sh; the tests above cover the same path).
TEST_F(DemoTest, DISABLED_SeededPlayerWalk) {
  struct Restore {
    ~Restore() { stack("publish-game"); }
  } restore;
  ASSERT_NO_FATAL_FAILURE(open_window());
  ASSERT_NO_FATAL_FAILURE(sign_in(kSeedEmail, kSeedPassword, false));
  ASSERT_TRUE(wait_text("Install the game to continue.", 30)) << text();
  screenshot("signed-in");
  // A speed limit, so that the install runs long enough to show its speed
  // and the time it has left.
  ASSERT_NO_FATAL_FAILURE(press("Settings"));
  ASSERT_NO_FATAL_FAILURE(type("input[inputmode=decimal]", "1"));
  ASSERT_NO_FATAL_FAILURE(press("Save"));
  ASSERT_TRUE(wait_text("Settings saved.", 10)) << text();
  screenshot("speed-limit");
  ASSERT_NO_FATAL_FAILURE(press("Close"));
  ASSERT_NO_FATAL_FAILURE(press("Install"));
  // A measured value on the bar, and under it the size, the speed and the time left.
  ASSERT_TRUE(wait_for(
      [&] {
        return find_xpath("//p[@class='progress-detail' and contains(., 'MB/s') and contains(., 'left')]")
            .has_value();
      },
      60))
      << text();
  screenshot("installing");
  ASSERT_TRUE(wait_text("Game installed — ready to play.", 120)) << text();
  // Installed means Play is offered.
  ASSERT_TRUE(wait_for(
      [&] { return find_xpath("//button[normalize-space()='Play' and not(@disabled)]").has_value(); }, 30))
      << text();
  screenshot("installed");
  ASSERT_EQ(stack("publish-game 0.2.0"), 0);
  ASSERT_NO_FATAL_FAILURE(restart_window());
  ASSERT_TRUE(wait_text("Game update 0.2.0 is available", 60)) << text();
  screenshot("game-update-offered");
  ASSERT_NO_FATAL_FAILURE(press("Update game (0.2.0)"));
  ASSERT_TRUE(wait_for([&] { return find_xpath("//p[@class='progress-percent']").has_value(); }, 60))
      << text();
  screenshot("game-updating");
  ASSERT_TRUE(wait_text("Game updated — ready to play.", 120)) << text();
  screenshot("game-updated");
  ASSERT_NO_FATAL_FAILURE(press("Play"));
  ASSERT_TRUE(wait_for([&] { return fs::exists(launch_record()); }, 30)) << text();
  EXPECT_EQ(launcher_exit(10), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(700));  // the game's window paints
  const std::string shot_path = (artifacts() / "SeededPlayerWalk-99-playing.png").string();
  std::system(
      ("DISPLAY=" + g_stack->display + " import -window root -crop 960x480+0+0 '" + shot_path + "'").c_str());
  std::cout << read_file(launch_record());
}

}  // namespace
}  // namespace hm::test

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  hm::test::g_stack = new hm::test::DemoStack;
  ::testing::AddGlobalTestEnvironment(hm::test::g_stack);
  return RUN_ALL_TESTS();
}
