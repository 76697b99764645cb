// The real launcher window under Xvfb, driven through WebKitWebDriver: the
// window, the private origin, the bridge, events, the grants, the link opener,
// the exit request and persistent storage. The launcher's data folder, Program
// Files and the browser opener (a recording xdg-open) live in a sandbox.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "child-process.h"
#include "support.h"
#include "webdriver.h"
#include "window-pixels.h"

namespace hm::test {
namespace {

constexpr const char* kPageReady =
    "window.__HARROWMERE__ && document.readyState === 'complete' && "
    "(!!document.querySelector('#root > .app-shell') || "
    "!!document.querySelector('meta[name=hm-test-page]'))";

// Calls the bridge; answers {ok: value} or {err: reason, type: typeof reason}.
constexpr const char* kInvoke = R"(
  const [cmd, args, done] = arguments;
  window.__HARROWMERE__.invoke(cmd, args).then(
      (v) => done({ok: v === undefined ? null : v}),
      (e) => done({err: e, type: typeof e}));)";

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

std::string temp_root() {
  std::string tmpl = (fs::temp_directory_path() / "hm-shell-XXXXXX").string();
  return ::mkdtemp(tmpl.data());
}

// Everything the window tests share: a display, a web server for the install
// and for pages of another origin, the WebDriver server, and one session.
struct Stage {
  fs::path root = temp_root();
  std::string display;
  std::unique_ptr<ChildProcess> xvfb;
  std::unique_ptr<ChildProcess> web;
  std::unique_ptr<ChildProcess> driver;
  int web_port = 0;
  std::unique_ptr<WebDriverClient> wd;

  fs::path bin() const { return root / "bin"; }
  fs::path www() const { return root / "www"; }
  fs::path opened() const { return root / "opened"; }
  fs::path exit_status() const { return root / "exit-status"; }
  fs::path web_log() const { return root / "web.log"; }
  std::string web_base() const { return "http://127.0.0.1:" + std::to_string(web_port); }
  fs::path program_files() const { return root / "ProgramFiles"; }

  Stage() {
    fs::create_directories(root / "data");
    fs::create_directories(program_files());
    fs::create_directories(www());
    write_file(bin() / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + opened().string() + "'\n");
    // The driver starts this wrapper, which keeps the launcher's exit status.
    write_file(bin() / "launcher", "#!/bin/sh\n'" + std::string(HM_LAUNCHER_BIN) + "' \"$@\"\necho $? > '" +
                                       exit_status().string() + "'\n");
    fs::permissions(bin() / "xdg-open", fs::perms::owner_all);
    fs::permissions(bin() / "launcher", fs::perms::owner_all);

    const char* d = std::getenv("DISPLAY");
    if (d != nullptr && *d != '\0') {
      display = d;
    } else {
      xvfb = start_xvfb("1280x800x24", root / "xvfb.log", display);
      if (!xvfb) ADD_FAILURE() << "Xvfb did not start: " << read_file(root / "xvfb.log");
    }

    web_port = free_tcp_port();
    web = std::make_unique<ChildProcess>(
        std::vector<std::string>{"/usr/bin/python3", "-u", "-m", "http.server", "--bind", "127.0.0.1",
                                 std::to_string(web_port), "--directory", www().string()},
        std::map<std::string, std::optional<std::string>>{}, web_log());
    wait_for_port(web_port, 20);

    const int driver_port = free_tcp_port();
    driver = std::make_unique<ChildProcess>(
        std::vector<std::string>{"/usr/bin/WebKitWebDriver", "--port=" + std::to_string(driver_port)},
        launcher_env(), root / "driver.log");
    wait_for_port(driver_port, 20);
    wd = std::make_unique<WebDriverClient>(driver_port);
  }

  ~Stage() {
    if (wd) wd->delete_session();
    driver.reset();
    web.reset();
    xvfb.reset();
    std::error_code ec;
    fs::remove_all(root, ec);
  }

  std::map<std::string, std::optional<std::string>> launcher_env() const {
    return {{"DISPLAY", display},
            {"XDG_DATA_HOME", (root / "data").string()},
            {"ProgramFiles", program_files().string()},
            {"ProgramFiles(x86)", std::nullopt},
            {"PATH", bin().string() + ":/usr/local/bin:/usr/bin:/bin"}};
  }

  // The current session, started (and its page ready) when there is none.
  WebDriverClient& window() {
    if (wd->session().empty()) {
      std::error_code ec;
      fs::remove(exit_status(), ec);
      EXPECT_TRUE(wd->new_session((bin() / "launcher").string())) << read_text(root / "driver.log");
      EXPECT_TRUE(wd->wait_until(kPageReady, 90)) << "the page never became ready";
    }
    return *wd;
  }

  json::Value invoke(const std::string& cmd, json::Value args = json::Value::object()) {
    const WdResult r =
        window().execute_async(kInvoke, json::Value::array({json::Value(cmd), std::move(args)}));
    EXPECT_TRUE(r.ok()) << r.error_text();
    return r.value;
  }
};

class LauncherWindow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { stage = new Stage(); }
  static void TearDownTestSuite() {
    delete stage;
    stage = nullptr;
  }
  static Stage* stage;
};
Stage* LauncherWindow::stage = nullptr;

json::Value obj(std::string_view text) { return *json::parse(text); }

std::string str(const json::Value* v) { return v && v->is_string() ? v->as_string() : "<not a string>"; }
std::string str(const json::Value& v) { return str(&v); }

TEST_F(LauncherWindow, OpensAt960x540AndStopsShrinkingAt640x360) {
  auto& w = stage->window();
  EXPECT_EQ(json::write_compact(w.execute("return [window.innerWidth, window.innerHeight];").value),
            "[960,540]");
  EXPECT_EQ(json::write_compact(w.execute("return document.title;").value), "\"Harrowmere\"");
  const WdResult shrink =
      w.request("POST", "/session/" + w.session() + "/window/rect", obj(R"({"width":300,"height":200})"));
  EXPECT_TRUE(shrink.ok()) << shrink.error_text();
  EXPECT_TRUE(w.wait_until("window.innerWidth === 640 && window.innerHeight === 360", 10))
      << json::write_compact(w.execute("return [window.innerWidth, window.innerHeight];").value);
  const WdResult grow =
      w.request("POST", "/session/" + w.session() + "/window/rect", obj(R"({"width":1100,"height":700})"));
  EXPECT_TRUE(grow.ok()) << grow.error_text();
  EXPECT_TRUE(w.wait_until("window.innerWidth === 1100 && window.innerHeight === 700", 10));
}

TEST_F(LauncherWindow, CarriesItsIconANavyFieldWithABlueDisc) {
  stage->window();
  const std::string tree =
      run_program("/usr/bin/xwininfo", {"-root", "-tree", "-display", stage->display}).out;
  std::string id;
  for (const std::string& line : lines_of(tree)) {
    if (line.find("\"Harrowmere\"") != std::string::npos &&
        line.find("x", line.find(")")) != std::string::npos && line.find("10x10") == std::string::npos) {
      std::istringstream(line) >> id;
      break;
    }
  }
  ASSERT_FALSE(id.empty()) << tree;
  // _NET_WM_ICON: width, height, then one ARGB number per pixel, rows top to bottom.
  const std::string prop = run_program("/usr/bin/xprop", {"-display", stage->display, "-id", id, "-f",
                                                          "_NET_WM_ICON", "32c", "_NET_WM_ICON"})
                               .out;
  std::vector<std::uint64_t> v;
  std::istringstream in(prop.substr(prop.find('=') + 1));
  for (std::string n; std::getline(in, n, ',');) v.push_back(std::stoull(n));
  ASSERT_EQ(v.size(), 2u + 32 * 32) << prop.substr(0, 200);
  EXPECT_EQ(v[0], 32u);
  EXPECT_EQ(v[1], 32u);
  auto px = [&](int x, int y) { return v[2 + static_cast<std::size_t>(y * 32 + x)]; };
  EXPECT_EQ(px(0, 0), 0xFF1A2332u);  // opaque (26, 35, 50)
  EXPECT_EQ(px(31, 31), 0xFF1A2332u);
  EXPECT_EQ(px(16, 16), 0xFF388BFDu);  // (56, 139, 253)
  int across = 0;
  for (int x = 0; x < 32; ++x) across += (px(x, 16) & 0xFF) > 150 ? 1 : 0;
  EXPECT_GE(across, 14);
  EXPECT_LE(across, 18);
}

std::string hex_list(const std::vector<std::uint32_t>& colours) {
  std::string out;
  char one[8];
  for (std::uint32_t c : colours) {
    std::snprintf(one, sizeof one, "%06x", static_cast<unsigned>(c));
    out += out.empty() ? one : std::string(" ") + one;
  }
  return out;
}

// Until the page paints, the window shows only what an unpainted window shows
// (black, GTK's window grey): never a white view, and then the page's own dark
// background.
TEST_F(LauncherWindow, ShowsNothingOfItsOwnBeforeThePageAndThenThePagesDarkBackground) {
  if (!stage->wd->session().empty()) {
    stage->wd->delete_session();  // its window would be found instead
    ASSERT_TRUE(wait_for([&] { return fs::exists(stage->exit_status()); }, 30)) << "the launcher did not end";
  }
  ChildProcess launcher({HM_LAUNCHER_BIN}, stage->launcher_env(), stage->root / "first-paint.log");
  const auto unpainted = [](std::uint32_t c) { return c == 0x000000 || c == 0xf6f5f4; };
  const std::vector<std::uint32_t> seen = centre_colours(
      stage->display, "Harrowmere", [&](std::uint32_t c) { return !unpainted(c) && c != 0xffffff; }, 60);
  ASSERT_FALSE(seen.empty()) << "the window never appeared: " << read_text(stage->root / "first-paint.log");
  for (std::size_t i = 0; i + 1 < seen.size(); ++i) {
    EXPECT_TRUE(unpainted(seen[i])) << "shown before the page: " << hex_list(seen);
  }
  const std::uint32_t page = seen.back();
  EXPECT_TRUE((page >> 16) < 0x40 && ((page >> 8) & 0xff) < 0x40 && (page & 0xff) < 0x40)
      << "the page's dark background, not " << hex_list(seen);
}

TEST_F(LauncherWindow, ServesThePageFromThePrivateOriginWithItsContentTypes) {
  auto& w = stage->window();
  EXPECT_EQ(str(w.execute("return location.href;").value), "app://main/index.html");
  EXPECT_EQ(w.execute("return window.isSecureContext;").value, json::Value(true));
  const WdResult types = w.execute_async(R"(
    const done = arguments[0];
    const assets = [...document.querySelectorAll('script[src], link[rel=stylesheet]')]
        .map((e) => e.getAttribute('src') || e.getAttribute('href'))
        .filter((p) => p.startsWith('/'));  // the page's own files, not what scripts add
    Promise.all(['/index.html', '/no-such-file', ...assets].map((p) =>
        fetch(p).then((r) => p.replace(/^.*\./, '') + ' ' + r.status + ' ' + r.headers.get('content-type'),
                        (e) => p + ' ' + String(e))))
      .then(done, (e) => done(String(e)));)");
  ASSERT_TRUE(types.ok()) << types.error_text();
  ASSERT_TRUE(types.value.is_array()) << json::write_compact(types.value);
  ASSERT_GE(types.value.items().size(), 4u) << "the page refers to a script and a style sheet";
  EXPECT_EQ(str(&types.value.items()[0]), "html 200 text/html");
  EXPECT_EQ(types.value.items()[1].as_string().substr(0, 17), "/no-such-file 404");
  for (std::size_t i = 2; i < types.value.items().size(); ++i) {
    const std::string t = types.value.items()[i].as_string();
    EXPECT_TRUE(t == "js 200 text/javascript" || t == "css 200 text/css") << t;
  }
}

TEST_F(LauncherWindow, CommandsAnswerThroughTheBridgeAndRefusalsArePlainStrings) {
  struct Case {
    const char* cmd;
    const char* args;
    const char* ok;   // compact JSON of the answer, or
    const char* err;  // the start of the error text
  };
  const std::string version_answer = "\"" + build_versions().running + "\"";
  const Case cases[] = {
      {"load_settings", "{}", R"({"gameInstallPath":""})", nullptr},
      {"get_launch_args", "{}", "[]", nullptr},  // the shell's --automation is not the page's
      {"plugin:app|version", "{}", version_answer.c_str(), nullptr},
      {"save_settings", R"({"settings":5})", nullptr,
       "invalid args `settings` for command `save_settings`: "},
      {"Load_Settings", "{}", nullptr, "Command Load_Settings not found"},
      {"no_such_command", "{}", nullptr, "Command no_such_command not found"},
      {"plugin:dialog|confirm", R"({"message":"Sure?"})", nullptr,
       "plugin:dialog|confirm not allowed: the launcher's page has no permission for this operation"},
      {"plugin:fs|read_file", R"({"path":"/etc/passwd"})", nullptr, "plugin:fs|read_file not allowed"},
  };
  for (const Case& c : cases) {
    const json::Value answer = stage->invoke(c.cmd, obj(c.args));
    if (c.ok) {
      const json::Value* ok = answer.find("ok");
      ASSERT_NE(ok, nullptr) << c.cmd << ": " << json::write_compact(answer);
      EXPECT_EQ(json::write_compact(*ok), c.ok) << c.cmd;
    } else {
      EXPECT_EQ(str(answer.find("type")), "string") << c.cmd << ": " << json::write_compact(answer);
      EXPECT_EQ(str(answer.find("err")).rfind(c.err, 0), 0u) << c.cmd << ": " << json::write_compact(answer);
    }
  }
  // The dialog service's page script: confirm asks the (refused) service and consents to nothing.
  EXPECT_EQ(stage->window().execute("return window.confirm('Delete the game?');").value, json::Value(false));
}

TEST_F(LauncherWindow, InstallProgressEventsFromTheInstallTaskReachAListenerInOrder) {
  // A two-file build on a local web server: a full-size executable and a small file.
  const fs::path files = stage->www() / "downloads" / "game";
  write_file_of_size(files / "files" / "Game.exe", 1'200'000);
  write_file(files / "files" / "readme.txt", "hello");
  // Served over plain http: each file carries its digest.
  write_file(files / "manifest.json",
             R"({"version":"1.0.0","executable":"Game/Binaries/Win64/Game.exe","files":[
      {"path":"Game/Binaries/Win64/Game.exe","url":"downloads/game/files/Game.exe","size":1200000,"sha256":")" +
                 sha256_hex(std::string(1'200'000, '\0')) + R"("},
      {"path":"Engine/readme.txt","url":"downloads/game/files/readme.txt","size":5,"sha256":")" +
                 sha256_hex("hello") + R"("}]})");
  const std::string root = (stage->program_files() / "Harrowmere" / "game").string();
  const WdResult r = stage->window().execute_async(
      R"(
    const [manifestUrl, cdnBaseUrl, installRoot, done] = arguments;
    const h = window.__HARROWMERE__;
    const events = [];
    h.listen('game-install-progress', (e) => events.push(e.payload)).then((unlisten) =>
      h.invoke('install_game', {manifestUrl, cdnBaseUrl, installRoot}).then(
        (root) => { unlisten(); done({ok: root, events}); },
        (err) => { unlisten(); done({err, events}); }));)",
      json::Value::array({json::Value(stage->web_base() + "/downloads/game/manifest.json"),
                          json::Value(stage->web_base()), json::Value(root)}));
  ASSERT_TRUE(r.ok()) << r.error_text();
  ASSERT_EQ(str(r.value.find("ok")), root) << json::write_compact(r.value);
  const auto& events = r.value.find("events")->items();
  ASSERT_GE(events.size(), 6u);
  auto field = [](const json::Value& e, std::string_view k) {
    return e.find(k) ? e.find(k)->as_u64() : ~0ull;
  };
  // WebDriver hands objects back with their keys in its own order: compare by key.
  auto text = [&](const json::Value& e) {
    std::string out;
    for (const char* k : {"phase", "message"}) out += str(e.find(k)) + " ";
    for (const char* k : {"downloadedBytes", "totalBytes", "fileIndex", "fileCount"})
      out += std::to_string(field(e, k)) + " ";
    return out;
  };
  EXPECT_EQ(text(events.front()), "preparing Fetching game manifest… 0 0 0 0 ");
  EXPECT_EQ(text(events.back()), "complete Game installed. 1200005 1200005 2 2 ");
  // In between: each file's events in order, bytes never going back.
  std::uint64_t last_bytes = 0, last_index = 0;
  int first_events = 0;
  for (std::size_t i = 1; i + 1 < events.size(); ++i) {
    const json::Value& e = events[i];
    EXPECT_EQ(str(e.find("phase")), "downloading");
    EXPECT_GE(field(e, "downloadedBytes"), last_bytes) << "event " << i;
    EXPECT_GE(field(e, "fileIndex"), last_index) << "event " << i;
    if (field(e, "fileIndex") != last_index) {
      ++first_events;
      // The event before a file's request counts only the earlier files.
      EXPECT_EQ(field(e, "downloadedBytes"), last_index == 0 ? 0u : 1'200'000u);
    }
    last_bytes = field(e, "downloadedBytes");
    last_index = field(e, "fileIndex");
  }
  EXPECT_EQ(first_events, 2);
}

// A burst of 10,000 calls from the page: every one is answered, each with
// its own answer, in the order they were made; a refused operation among
// them is refused alone.
TEST_F(LauncherWindow, ABurstOfTenThousandCallsIsAnsweredInOrderWithoutLosingOne) {
  const WdResult r = stage->window().execute_async(R"(
    const done = arguments[0];
    const h = window.__HARROWMERE__;
    const order = [];
    const calls = [];
    for (let i = 0; i < 10000; ++i) {
      const call = i % 1000 === 999 ? h.invoke('plugin:fs|read_file', {path: '/etc/passwd'})
                                    : h.invoke('plugin:app|version', {});
      calls.push(call.then((v) => { order.push(i); return typeof v; },
                           (e) => { order.push(i); return 'refused'; }));
    }
    Promise.all(calls).then((kinds) => {
      let inOrder = true;
      for (let i = 0; i < order.length; ++i) if (order[i] !== i) inOrder = false;
      done({answered: order.length, inOrder, refused: kinds.filter((k) => k === 'refused').length,
            versions: kinds.filter((k) => k === 'string').length});
    });)");
  ASSERT_TRUE(r.ok()) << r.error_text();
  EXPECT_EQ(json::write_compact(r.value.find("answered") ? *r.value.find("answered") : json::Value()),
            "10000");
  EXPECT_EQ(r.value.find("inOrder") ? r.value.find("inOrder")->as_bool() : false, true);
  EXPECT_EQ(json::write_compact(r.value.find("refused") ? *r.value.find("refused") : json::Value()), "10");
  EXPECT_EQ(json::write_compact(r.value.find("versions") ? *r.value.find("versions") : json::Value()),
            "9990");
}

// A benchmark, run by hand (--gtest_also_run_disabled_tests): an install of
// HM_BENCH_FILES small files (default 20,000) through the window while the
// page measures the longest pause of its own loop and the test clicks a
// button now and then, timing each click from WebDriver's request to the
// page's handler. Prints the figures; asserts only that the install worked.
TEST_F(LauncherWindow, DISABLED_StaysResponsiveDuringAManyFileInstall) {
  const char* env = std::getenv("HM_BENCH_FILES");
  const int count = env ? std::atoi(env) : 20000;
  const fs::path files = stage->www() / "downloads" / "game";
  std::string list;
  for (int i = 0; i < count; ++i) {
    const std::string name = "f" + std::to_string(i);
    write_file(files / "many" / name, "harrowmere " + name);
    list += R"({"path":"Engine/many/)" + name + R"(","url":"downloads/game/many/)" + name + R"(","size":)" +
            std::to_string(11 + name.size()) + R"(,"sha256":")" + sha256_hex("harrowmere " + name) + R"("},)";
  }
  write_file_of_size(files / "files" / "Game.exe", 1'200'000);
  write_file(
      files / "manifest.json",
      R"({"version":"1.0.0","executable":"Game/Binaries/Win64/Game.exe","files":[)" + list +
          R"({"path":"Game/Binaries/Win64/Game.exe","url":"downloads/game/files/Game.exe","size":1200000,)" +
          R"("sha256":")" + sha256_hex(std::string(1'200'000, '\0')) + R"("}]})");
  WebDriverClient& w = stage->window();
  ASSERT_TRUE(
      w.execute(R"(
    const [manifestUrl, cdnBaseUrl, installRoot] = arguments;
    const h = window.__HARROWMERE__;
    const b = document.createElement('button');
    b.id = 'hm-bench';
    b.textContent = 'click';
    b.style = 'position:fixed;left:0;top:0;z-index:99999';
    window.hmBench = {events: 0, maxPause: 0, clicks: [], done: null};
    b.addEventListener('click', () => window.hmBench.clicks.push(performance.now()));
    document.body.appendChild(b);
    let last = performance.now();
    const tick = () => {
      const now = performance.now();
      window.hmBench.maxPause = Math.max(window.hmBench.maxPause, now - last);
      last = now;
      if (!window.hmBench.done) setTimeout(tick, 0);
    };
    tick();
    h.listen('game-install-progress', () => ++window.hmBench.events).then(() =>
      h.invoke('install_game', {manifestUrl, cdnBaseUrl, installRoot}).then(
        (r) => { window.hmBench.done = 'ok'; }, (e) => { window.hmBench.done = String(e); }));
    return true;)",
                json::Value::array({json::Value(stage->web_base() + "/downloads/game/manifest.json"),
                                    json::Value(stage->web_base()),
                                    json::Value((stage->program_files() / "Harrowmere" / "game").string())}))
          .ok());
  const auto button = w.find_css("#hm-bench");
  ASSERT_TRUE(button);
  double worst_click_ms = 0;
  int clicks = 0;
  for (;;) {
    const WdResult state = w.execute("return [window.hmBench.done, window.hmBench.clicks.length];");
    if (state.value.items().size() == 2 && !state.value.items()[0].is_null()) break;
    const auto before = std::chrono::steady_clock::now();
    ASSERT_TRUE(w.click(*button).ok());
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - before).count();
    worst_click_ms = std::max(worst_click_ms, ms);
    ++clicks;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  const WdResult r = w.execute(
      "return [window.hmBench.done, window.hmBench.events, window.hmBench.maxPause, "
      "window.hmBench.clicks.length];");
  ASSERT_EQ(r.value.items().size(), 4u);
  EXPECT_EQ(str(r.value.items()[0]), "ok");
  std::printf(
      "%d files: %s progress events reached the page; longest pause of the page's loop %.1f ms; "
      "%d clicks, the slowest answered in %.1f ms (WebDriver round trip)\n",
      count, json::write_compact(r.value.items()[1]).c_str(),
      r.value.items()[2].is_integer() ? static_cast<double>(r.value.items()[2].as_u64())
                                      : r.value.items()[2].as_double(),
      clicks, worst_click_ms);
}

TEST_F(LauncherWindow, PagesOfOtherOriginsNeverLoadInFramesWindowsOrTheWindowItself) {
  write_file(stage->www() / "evil.html",
             "<script>window.parent.__HARROWMERE__.invoke('plugin:process|exit', {code: 3})</script>");
  auto& w = stage->window();
  const std::string base = stage->web_base();
  const WdResult r = w.execute(
      "const [base] = arguments;"
      "const f = document.createElement('iframe'); f.src = base + '/evil.html?frame'; "
      "document.body.appendChild(f);"
      "const popup = window.open(base + '/evil.html?popup');"
      "setTimeout(() => { location.href = base + '/evil.html?navigation'; }, 200);"
      "setTimeout(() => { location.href = 'file:///etc/hostname'; }, 400);"
      // Later than both: this document is still there to run it only if
      // neither navigation took it away.
      "setTimeout(() => { window.hmStayed = true; }, 600);"
      "return popup === null;",
      json::Value::array({json::Value(base)}));
  ASSERT_TRUE(r.ok()) << r.error_text();
  EXPECT_EQ(r.value, json::Value(true)) << "no second window";
  EXPECT_TRUE(w.wait_until("window.hmStayed === true", 20)) << "the page was navigated away";
  EXPECT_EQ(str(w.execute("return location.href;").value), "app://main/index.html");
  EXPECT_EQ(str(stage->invoke("plugin:app|name").find("ok")), "Harrowmere") << "the bridge still answers";
  EXPECT_EQ(read_text(stage->web_log()).find("evil.html"), std::string::npos) << read_text(stage->web_log());
  // The page's own requests to other hosts are not restricted (the identity
  // service, the emulator on loopback).
  write_file(stage->www() / "ok.txt", "ok");
  const WdResult fetched = w.execute_async(
      "const [base, done] = arguments;"
      "fetch(base + '/ok.txt', {mode: 'no-cors'}).then(() => done('fetched'), (e) => done(String(e)));",
      json::Value::array({json::Value(base)}));
  EXPECT_EQ(str(fetched.value), "fetched");
}

// Frames of the window's own origin (srcdoc, about:blank) do load, so they
// must get nothing: no bridge of their own, their messages to the handler
// ignored (even a forged "ready"), and nothing sent to the page reaches them,
// not even through a stand-in for the bridge's delivery function.
TEST_F(LauncherWindow, OwnOriginFramesHaveNoBridgeAndHearNothing) {
  auto& w = stage->window();
  const WdResult r = w.execute_async(R"(
    const done = arguments[0];
    const h = window.__HARROWMERE__;
    const top = [];
    const frames = [];
    const make = (setup) => new Promise((resolve) => {
      const f = document.createElement('iframe');
      setup(f);
      f.onload = () => resolve(f);
      setTimeout(() => resolve(f), 3000);
      document.body.appendChild(f);
    });
    Promise.all([make((f) => { f.srcdoc = '<p>inner</p>'; }), make((f) => { f.src = 'about:blank'; })])
      .then((made) => {
        const report = made.map((f) => {
          const fw = f.contentWindow;
          frames.push(f);
          const seen = [];
          const hadBridge = fw.__HARROWMERE__ !== undefined;
          fw.__HARROWMERE__ = {_deliver: (m) => seen.push(m)};
          const handler = fw.webkit && fw.webkit.messageHandlers && fw.webkit.messageHandlers.harrowmere;
          if (handler) {
            for (const load of ['', 'guess', 'forged']) {
              handler.postMessage(JSON.stringify({kind: 'ready', load}));
              handler.postMessage(JSON.stringify(
                  {kind: 'invoke', id: 1, cmd: 'plugin:process|exit', args: {code: 7}, load}));
              handler.postMessage(JSON.stringify(
                  {kind: 'invoke', id: 2, cmd: 'plugin:event|emit', args: {event: 'from-frame'}, load}));
            }
          }
          return {url: String(fw.location.href), hadBridge, posted: !!handler, seen};
        });
        return h.listen('from-frame', (e) => top.push('from-frame'))
          .then(() => h.listen('to-page', (e) => top.push(e.payload)))
          .then(() => h.invoke('plugin:event|emit', {event: 'to-page', payload: 42}))
          .then(() => new Promise((resolve) => setTimeout(resolve, 1000)))
          .then(() => frames.forEach((f) => f.remove()))
          .then(() => done({frames: report.map((f) => ({url: f.url, hadBridge: f.hadBridge,
                                                         posted: f.posted, seen: f.seen.length})),
                            top}));
      });)");
  ASSERT_TRUE(r.ok()) << r.error_text();
  const json::Value* frames = r.value.find("frames");
  ASSERT_TRUE(frames && frames->items().size() == 2) << json::write_compact(r.value);
  for (const json::Value& f : frames->items()) {
    EXPECT_FALSE(f.find("hadBridge")->as_bool()) << json::write_compact(f);
    EXPECT_EQ(json::write_compact(*f.find("seen")), "0") << json::write_compact(f);
  }
  EXPECT_EQ(str(frames->items()[0].find("url")), "about:srcdoc");
  EXPECT_EQ(str(frames->items()[1].find("url")), "about:blank");
  // The page heard its own event and nothing the frames tried to emit.
  EXPECT_EQ(json::write_compact(*r.value.find("top")), "[42]");
  EXPECT_FALSE(fs::exists(stage->exit_status())) << "a frame's exit request was obeyed";
  EXPECT_EQ(str(stage->invoke("plugin:app|name").find("ok")), "Harrowmere") << "the window is still there";
  std::printf("frames could post to the message handler: %s, %s\n",
              json::write_compact(*frames->items()[0].find("posted")).c_str(),
              json::write_compact(*frames->items()[1].find("posted")).c_str());
}

// 100,000 events sent to the page, emitted by the page itself 250 per task: every one reaches its listener,
// in order, while WebDriver's script round trips and a click keep being answered. The round-trip figures are
// printed; the bound asserted is only a loose one.
TEST_F(LauncherWindow, AHundredThousandEventsArriveInOrderAndTheWindowStaysResponsive) {
  auto& w = stage->window();
  ASSERT_TRUE(w.execute(R"(
    const h = window.__HARROWMERE__;
    const b = document.createElement('button');
    b.id = 'hm-burst';
    b.textContent = 'click';
    b.style = 'position:fixed;left:0;top:0;z-index:99999';
    window.hmBurst = {received: 0, inOrder: true, clicks: 0, emitted: 0, done: false};
    b.addEventListener('click', () => ++window.hmBurst.clicks);
    document.body.appendChild(b);
    const total = 100000;
    h.listen('burst', (e) => {
      const s = window.hmBurst;
      if (e.payload !== s.received) s.inOrder = false;
      if (++s.received === total) s.done = true;
    }).then(() => {
      const batch = () => {
        const s = window.hmBurst;
        for (let i = 0; i < 250 && s.emitted < total; ++i) {
          h.invoke('plugin:event|emit', {event: 'burst', payload: s.emitted++});
        }
        if (s.emitted < total) setTimeout(batch, 0);
      };
      batch();
    });
    return true;)")
                  .ok());
  const auto button = w.find_css("#hm-burst");
  ASSERT_TRUE(button);
  const auto start = std::chrono::steady_clock::now();
  double worst_ms = 0, worst_click_ms = 0;
  int trips = 0;
  json::Value state;
  for (;;) {
    auto before = std::chrono::steady_clock::now();
    const WdResult r =
        w.execute("const s = window.hmBurst; return [s.done, s.received, s.inOrder, s.clicks];");
    worst_ms = std::max(
        worst_ms,
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - before).count());
    ++trips;
    ASSERT_TRUE(r.ok() && r.value.items().size() == 4) << r.error_text();
    state = r.value;
    if (state.items()[0].as_bool()) break;
    if (trips % 5 == 1) {
      before = std::chrono::steady_clock::now();
      ASSERT_TRUE(w.click(*button).ok());
      worst_click_ms = std::max(
          worst_click_ms,
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - before).count());
    }
    ASSERT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60))
        << "events so far: " << json::write_compact(state);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  w.execute("document.getElementById('hm-burst').remove(); return true;");
  EXPECT_EQ(json::write_compact(state.items()[1]), "100000");
  EXPECT_TRUE(state.items()[2].as_bool()) << "out of order";
  EXPECT_LT(worst_ms, 5000.0) << "a script round trip waited too long";
  std::printf(
      "100000 events in %.2f s; %d script round trips, the slowest %.1f ms; the slowest click %.1f ms "
      "(%s clicks reached the page)\n",
      seconds, trips, worst_ms, worst_click_ms, json::write_compact(state.items()[3]).c_str());
}

TEST_F(LauncherWindow, BlankTargetWebLinksGoToTheBrowserAndThePageStays) {
  auto& w = stage->window();
  const WdResult added = w.execute(R"(
    const links = [
      ['out', '_blank', 'https://example.com/news'],
      ['same', '', 'https://example.com/same-window'],
      ['file', '_blank', 'file:///etc/hostname'],
    ];
    for (const [id, target, href] of links) {
      const a = document.createElement('a');
      a.id = id; a.href = href; a.target = target;
      a.style = 'display:block;position:fixed;left:10px;width:200px;height:30px;z-index:99999;background:red';
      a.style.top = (40 + 40 * links.findIndex((l) => l[0] === id)) + 'px';
      a.innerHTML = '<span>' + id + '</span>';
      document.body.appendChild(a);
    }
    return true;)");
  ASSERT_TRUE(added.ok()) << added.error_text();
  // A last link after the others: once it has reached the browser, every
  // click before it has been decided.
  ASSERT_TRUE(w.execute("const a = document.getElementById('out').cloneNode(true);"
                        "a.id = 'last'; a.href = 'https://example.com/last'; a.style.top = '160px';"
                        "document.body.appendChild(a); return true;")
                  .ok());
  for (const char* selector : {"#out span", "#same", "#file", "#last span"}) {
    std::string error;
    const auto element = w.find_css(selector, &error);
    ASSERT_TRUE(element) << selector << ": " << error;
    const WdResult clicked = w.click(*element);
    EXPECT_TRUE(clicked.ok()) << selector << ": " << clicked.error_text();
  }
  EXPECT_TRUE(wait_for([&] { return lines_of(read_text(stage->opened())).size() >= 2; }, 10));
  EXPECT_EQ(lines_of(read_text(stage->opened())),
            (std::vector<std::string>{"https://example.com/news", "https://example.com/last"}));
  EXPECT_EQ(str(w.execute("return location.href;").value), "app://main/index.html");
}

TEST_F(LauncherWindow, AlertShowsANativeMessageBoxAndThePageKeepsWorking) {
  auto& w = stage->window();
  // Top-level windows titled "Harrowmere": the window (and GTK's group leader), then the box too.
  auto titled = [&] {
    const std::string tree =
        run_program("/usr/bin/xwininfo", {"-root", "-tree", "-display", stage->display}).out;
    std::size_t n = 0;
    for (auto at = tree.find("\"Harrowmere\""); at != std::string::npos;
         at = tree.find("\"Harrowmere\"", at + 1))
      ++n;
    return n;
  };
  const std::size_t before = titled();
  const WdResult r = w.execute("alert('Hello from the page'); return 'after alert';");
  EXPECT_EQ(str(&r.value), "after alert");
  EXPECT_TRUE(wait_for([&] { return titled() > before; }, 10)) << "no message box appeared";
  EXPECT_EQ(str(stage->invoke("plugin:app|name").find("ok")), "Harrowmere") << "the page keeps working";
  w.delete_session();  // the window, and its box, go away
}

TEST_F(LauncherWindow, ADialogOfABackgroundCommandLeavesThePageWorkingAndAnswersItsChoice) {
  auto& w = stage->window();
  // The command waits on its dialog; the page meanwhile keeps answering.
  w.execute(
      "window.hmPicked = 'pending';"
      "window.__HARROWMERE__.invoke('pick_game_install_folder').then("
      "    (v) => { window.hmPicked = v; }, (e) => { window.hmPicked = 'error: ' + e; });"
      "return true;");
  const WdResult meanwhile = w.execute_async(
      "const done = arguments[0];"
      "window.__HARROWMERE__.invoke('plugin:app|name').then((n) => done([n, window.hmPicked]));");
  EXPECT_EQ(json::write_compact(meanwhile.value), R"(["Harrowmere","pending"])");
  // The player dismisses the box: the command answers null (cancelled).
  const CliRun key =
      run_program(HM_X_KEY, {"Select game install folder", "Escape"}, {{"DISPLAY", stage->display}});
  ASSERT_EQ(key.status, 0) << "no folder dialog showed";
  EXPECT_TRUE(w.wait_until("window.hmPicked === null", 20))
      << json::write_compact(w.execute("return window.hmPicked;").value);

  // Typing a folder's path and Return chooses it.
  const std::string folder = "/tmp/hm-pick-" + std::to_string(::getpid());
  fs::create_directories(folder);
  w.execute(
      "window.hmPicked = 'pending';"
      "window.__HARROWMERE__.invoke('pick_game_install_folder').then((v) => { window.hmPicked = v; });"
      "return true;");
  // In three presses, each followed by a round trip through the launcher's
  // main loop, which also runs the dialog: the first "/" opens the
  // chooser's location field, and keys that come before the field has the
  // focus (on a busy machine) go elsewhere.
  auto press = [&](const std::vector<std::string>& keysyms) {
    std::vector<std::string> keys{"Select game install folder"};
    keys.insert(keys.end(), keysyms.begin(), keysyms.end());
    EXPECT_EQ(run_program(HM_X_KEY, keys, {{"DISPLAY", stage->display}}).status, 0);
    w.execute("return true;");
  };
  std::vector<std::string> typed;
  for (char c : folder.substr(1))
    typed.push_back(c == '/' ? "slash" : c == '-' ? "minus" : std::string(1, c));
  press({"slash"});
  press(typed);
  press({"Return"});
  EXPECT_TRUE(w.wait_until("typeof window.hmPicked === 'string' && window.hmPicked !== 'pending'", 20));
  EXPECT_EQ(str(w.execute("return window.hmPicked;").value), folder);
  fs::remove_all(folder);
}

TEST_F(LauncherWindow, AnAnswerStartedBeforeAReloadNeverSettlesACallOfTheNewPage) {
  auto& w = stage->window();
  // A channel id is the next call id the page's bridge hands out: it tells
  // which id the folder dialog's call gets. Ids are numbered per document.
  const WdResult old_call = w.execute(
      "const b = window.__HARROWMERE__;"
      "for (let i = 0; i < 500; ++i) b.channel(() => {});"
      "const id = b.channel(() => {}) + 1;"
      "b.invoke('pick_game_install_folder');"
      "window.hmOldPage = true;"
      "return id;");
  ASSERT_TRUE(old_call.ok() && old_call.value.is_integer()) << old_call.error_text();
  const std::uint64_t old_id = old_call.value.as_u64();

  ASSERT_TRUE(w.request("POST", "/session/" + w.session() + "/refresh", obj("{}")).ok());
  ASSERT_TRUE(w.wait_until(std::string("!window.hmOldPage && ") + kPageReady, 30));
  // The new page's call with the same id waits for a manifest from a server
  // that takes the connection and never answers.
  const int silent = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(silent, 4), 0);
  ASSERT_EQ(::getsockname(silent, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const std::string silent_url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
  const WdResult new_call = w.execute(
      "const [target, url, root] = arguments;"
      "const b = window.__HARROWMERE__;"
      "let next = b.channel(() => {}) + 1;"
      "while (next < target) next = b.channel(() => {}) + 1;"
      "window.hmHeld = 'pending';"
      "b.invoke('install_game', {manifestUrl: url + '/manifest.json', cdnBaseUrl: url, installRoot: root})"
      "    .then((v) => { window.hmHeld = 'installed ' + v; }, (e) => { window.hmHeld = 'error: ' + e; });"
      "return next;",
      json::Value::array({json::Value(old_id), json::Value(silent_url),
                          json::Value((stage->root / "held-install").string())}));
  ASSERT_EQ(json::write_compact(new_call.value), std::to_string(old_id))
      << "the new page numbered past the old call";

  // The old dialog's answer: a folder, chosen after the reload.
  const std::string folder = "/tmp/hm-old-" + std::to_string(::getpid());
  std::vector<std::string> keys{"Select game install folder"};
  for (char c : folder) keys.push_back(c == '/' ? "slash" : c == '-' ? "minus" : std::string(1, c));
  keys.push_back("Return");
  fs::create_directories(folder);
  EXPECT_EQ(run_program(HM_X_KEY, keys, {{"DISPLAY", stage->display}}).status, 0)
      << "no folder dialog showed";
  // Once the dialog is gone its task answers at once; give it a moment more.
  EXPECT_TRUE(wait_for(
      [&] {
        return run_program("/usr/bin/xwininfo", {"-root", "-tree", "-display", stage->display})
                   .out.find("\"Select game install folder\"") == std::string::npos;
      },
      20));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(str(stage->invoke("plugin:app|name").find("ok")), "Harrowmere");
  EXPECT_EQ(str(w.execute("return window.hmHeld;").value), "pending")
      << "the old answer reached the new page";

  // The new call still gets its own answer once the server goes away.
  ::close(silent);
  EXPECT_TRUE(w.wait_until("window.hmHeld.startsWith('error: ')", 30))
      << json::write_compact(w.execute("return window.hmHeld;").value);
  fs::remove_all(folder);
}

TEST_F(LauncherWindow, WebStoragePersistsBetweenRuns) {
  auto& w = stage->window();
  ASSERT_TRUE(w.execute("localStorage.setItem('hm-e2e', 'kept'); return true;").ok());
  w.delete_session();
  ASSERT_TRUE(wait_for([&] { return fs::exists(stage->exit_status()); }, 30)) << "the launcher did not end";
  EXPECT_TRUE(fs::is_directory(stage->root / "data" / "Harrowmere" / "webview"));
  EXPECT_EQ(str(stage->window().execute("return localStorage.getItem('hm-e2e');").value), "kept");
}

TEST_F(LauncherWindow, AnExitRequestEndsTheProcessWithItsCode) {
  auto& w = stage->window();
  w.execute("window.__HARROWMERE__.invoke('plugin:process|exit', {code: 7}); return true;");
  EXPECT_TRUE(wait_for([&] { return read_text(stage->exit_status()) == "7\n"; }, 30))
      << "exit status: " << read_text(stage->exit_status());
  w.delete_session();
}

TEST_F(LauncherWindow, ARestartStartsANewLauncherAndEndsThisOne) {
  auto& w = stage->window();
  w.execute("window.__HARROWMERE__.invoke('plugin:process|restart'); return true;");
  EXPECT_TRUE(wait_for([&] { return read_text(stage->exit_status()) == "0\n"; }, 30))
      << "exit status: " << read_text(stage->exit_status());
  w.delete_session();
  // The new copy runs with this sandbox's environment; it is not ours to keep.
  std::vector<std::string> restarted;
  wait_for(
      [&] {
        restarted.clear();
        for (const std::string& pid : lines_of(run_program("/usr/bin/pgrep", {"-f", HM_LAUNCHER_BIN}).out)) {
          if (read_text("/proc/" + pid + "/environ").find(stage->root.string()) != std::string::npos) {
            restarted.push_back(pid);
          }
        }
        return !restarted.empty();
      },
      20);
  ASSERT_EQ(restarted.size(), 1u);
  EXPECT_EQ(read_text("/proc/" + restarted[0] + "/cmdline"), std::string(HM_LAUNCHER_BIN) + '\0');
  ::kill(std::stoi(restarted[0]), SIGTERM);
}

// Without --automation nobody may reach the web view through WebKit's inspector
// server, even when its variables are set; with it, the driver's port opens.
TEST(LauncherSafety, InspectorVariablesAreDroppedUnlessStartedForAutomation) {
  Stage stage;
  for (const bool automation : {false, true}) {
    const int port = free_tcp_port();
    const int http_port = free_tcp_port();
    auto env = stage.launcher_env();
    env["WEBKIT_INSPECTOR_SERVER"] = "127.0.0.1:" + std::to_string(port);
    env["WEBKIT_INSPECTOR_HTTP_SERVER"] = "127.0.0.1:" + std::to_string(http_port);
    std::vector<std::string> argv{HM_LAUNCHER_BIN};
    if (automation) argv.push_back("--automation");
    ChildProcess launcher(argv, env, stage.root / "launcher.log");
    // Wait until the web process runs, which is when WebKit would open the port.
    const bool web_process = wait_for(
        [&] {
          return run_program("/usr/bin/pgrep",
                             {"-P", std::to_string(launcher.pid()), "-f", "WebKitWebProcess"})
                     .status == 0;
        },
        60);
    ASSERT_TRUE(web_process) << read_text(stage.root / "launcher.log");
    if (automation) {
      EXPECT_TRUE(wait_for([&] { return port_open(port) || port_open(http_port); }, 30))
          << "an inspector port opens for automation";
    } else {
      // The variables were gone before WebKit started: its web process,
      // started by the launcher, never saw them.
      const auto pids =
          run_program("/usr/bin/pgrep", {"-P", std::to_string(launcher.pid()), "-f", "WebKitWebProcess"});
      std::istringstream lines(pids.out);
      std::string pid;
      ASSERT_TRUE(std::getline(lines, pid)) << pids.out;
      const std::string environ = read_text(fs::path("/proc") / pid / "environ");
      EXPECT_NE(environ.find("DISPLAY="), std::string::npos) << "the web process's environment was read";
      EXPECT_EQ(environ.find("WEBKIT_INSPECTOR"), std::string::npos);
      EXPECT_FALSE(port_open(port));
      EXPECT_FALSE(port_open(http_port));
      EXPECT_FALSE(launcher.wait_exit(0)) << "the launcher runs";
    }
  }
}

// No window can be made: the process stops at once with the cause and status
// 101, and shows nothing.
TEST(LauncherSafety, WithoutADisplayItStopsWithTheCause) {
  const CliRun run =
      run_program(HM_LAUNCHER_BIN, {}, {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}});
  EXPECT_EQ(run.status, 101);
  EXPECT_EQ(run.err.rfind("error while running the Harrowmere application: ", 0), 0u) << run.err;
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1);
}

}  // namespace
}  // namespace hm::test
