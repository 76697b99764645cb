// The launcher's Windows window, run as the player runs it, against the test
// runtime (fake-webview2.cpp): the test reads what the launcher asked of the
// runtime from its record and acts as the page through it.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <random>
#include <thread>

#include "app/file-dialogs.h"
#include "base/utf16.h"
#include "desktop-shell.h"
#include "platform/desktop-user.h"
#include "platform/platform.h"
#include "platform/sha256.h"
#include "runtime-registry.h"
#include "support.h"

namespace hm::test {
namespace {

using namespace std::chrono_literals;
using utf16::narrow_lossy;
using utf16::widen;

// The upper limit of a wait, not its length: `wait_until` returns as soon as its condition holds,
// so the full time is spent only when something has failed to happen.
constexpr auto kWait = 30s;
const std::string kOrigin = "https://harrowmere.invalid";

std::string window_class(HWND hwnd) {
  wchar_t name[128] = {};
  ::GetClassNameW(hwnd, name, 128);
  return narrow_lossy(name);
}

std::string window_text(HWND hwnd) {
  // Holds 1023 characters and the terminator; longer text is cut. `expect_fatal` compares this
  // text with the whole of standard error, so a longer message would no longer match there.
  wchar_t text[1024] = {};
  ::GetWindowTextW(hwnd, text, 1024);
  return narrow_lossy(text);
}

// The visible top-level windows of process `pid` with class `cls`.
std::vector<HWND> windows_of(DWORD pid, const std::string& cls) {
  // EnumWindows hands its callback a single LPARAM, and a lambda with captures cannot be passed as
  // the callback, so the filter and the result travel together in this struct.
  struct Search {
    DWORD pid;
    std::string cls;
    std::vector<HWND> found;
  } search{pid, cls, {}};
  ::EnumWindows(
      [](HWND hwnd, LPARAM lp) -> BOOL {
        auto* s = reinterpret_cast<Search*>(lp);
        DWORD owner = 0;
        ::GetWindowThreadProcessId(hwnd, &owner);
        // The owner has to be checked because class names are shared: `#32770` is the dialog class
        // of the whole system, so dialogs of other processes turn up in the enumeration too.
        if (owner == s->pid && ::IsWindowVisible(hwnd) && window_class(hwnd) == s->cls)
          s->found.push_back(hwnd);
        // Returning TRUE keeps the enumeration going; FALSE would stop it at the first match.
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// Polls `done` every 50 ms until it holds or `limit` has passed. The condition may run many times,
// so callers use it to refresh captured results as well as to test them.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = kWait) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(50ms);
  }
  // One last look after the limit: a condition that came true during the final sleep still counts,
  // and a limit of zero still checks once.
  return done();
}

// A dialog box of `pid` (message boxes and the file dialogs alike).
HWND wait_for_dialog(DWORD pid, const std::string& title) {
  // Null when no such dialog appears in time, so callers assert on it. The title is needed because
  // message boxes and file dialogs share one window class.
  HWND found = nullptr;
  wait_until([&] {
    for (HWND h : windows_of(pid, "#32770")) {
      if (window_text(h) == title) found = h;
    }
    return found != nullptr;
  });
  return found;
}

// Batches the launcher delivered to the page, in order, from the scripts it
// ran: the document each is addressed to, and its items.
std::vector<std::pair<std::string, json::Value>> addressed(const std::vector<json::Value>& record,
                                                           DWORD pid) {
  std::vector<std::pair<std::string, json::Value>> batches;
  // For the script `window.__HARROWMERE__._deliver("first",[{"k":"r"}]);` this head and the final
  // `);` are cut off, and the rest in brackets parses as `["first",[{"k":"r"}]]`.
  const std::string head = "window.__HARROWMERE__._deliver(";
  for (const json::Value& r : record) {
    // A restarted launcher writes to the same record, so the process ID keeps the deliveries of
    // the two copies apart.
    if (text_of(r, "event") != "execute-script" || number_of(r, "pid") != pid) continue;
    std::string script = text_of(r, "script");
    if (!script.starts_with(head) || !script.ends_with(");")) continue;
    // The arguments as one JSON array: [TOKEN, [ITEMS]].
    auto args = json::parse("[" + script.substr(head.size(), script.size() - head.size() - 2) + "]");
    // A delivery of another shape is skipped rather than reported, so it shows up in a test as an
    // answer that never arrives.
    if (!args || !args->is_array() || args->items().size() != 2 || !args->items()[0].is_string()) continue;
    batches.emplace_back(args->items()[0].as_string(), args->items()[1]);
  }
  return batches;
}

// Items the launcher delivered to the page, in order.
std::vector<json::Value> delivered(const std::vector<json::Value>& record, DWORD pid) {
  // Flattens the batches: the order within and between them is kept, while the document each was
  // addressed to is dropped. Tests that care about the addressee use `addressed`.
  std::vector<json::Value> items;
  for (const auto& [to, batch] : addressed(record, pid)) {
    if (!batch.is_array()) continue;
    for (const json::Value& item : batch.items()) items.push_back(item);
  }
  return items;
}

// One launcher process and the page the test plays in it.
class Launcher {
 public:
  Launcher(const fs::path& record, const fs::path& err_file, const std::vector<std::string>& args = {},
           const fs::path& program = HM_LAUNCHER_EXE)
      : record_(record), err_file_(err_file) {
    std::wstring line = L"\"" + program.native() + L"\"";
    for (const std::string& a : args) line += L" " + widen(a);
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    err_ = ::CreateFileW(err_file.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = err_;
    si.hStdError = err_;
    if (::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi_)) {
      ::CloseHandle(pi_.hThread);
    }
  }
  ~Launcher() {
    if (pi_.hProcess) {
      if (::WaitForSingleObject(pi_.hProcess, 0) == WAIT_TIMEOUT) {
        ::TerminateProcess(pi_.hProcess, 1);
        ::WaitForSingleObject(pi_.hProcess, 10000);
      }
      ::CloseHandle(pi_.hProcess);
    }
    if (err_ != INVALID_HANDLE_VALUE) ::CloseHandle(err_);
  }
  Launcher(const Launcher&) = delete;
  Launcher& operator=(const Launcher&) = delete;

  bool started() const { return pi_.hProcess != nullptr; }
  const fs::path& err_file() const { return err_file_; }
  // Stays unique for the life of this object even after the process has ended: the open process
  // handle keeps Windows from reusing the ID, so filtering the record by it remains right.
  DWORD pid() const { return pi_.dwProcessId; }

  // Reads the file afresh at each call and keeps the entries of this launcher, so a restarted copy
  // is not seen here.
  std::vector<json::Value> record() const {
    std::vector<json::Value> mine;
    for (json::Value& r : read_json_lines(record_)) {
      if (number_of(r, "pid") == pid()) mine.push_back(std::move(r));
    }
    return mine;
  }
  // Waits for a record of `event` (and `match`); answers it, or null.
  std::optional<json::Value> wait_for(const std::string& event,
                                      const std::function<bool(const json::Value&)>& match = nullptr) const {
    // Each poll searches from the start of the record and stops at the first match, so an event
    // from before the call satisfies the wait. To wait for a repeated event, use a narrower
    // `match` or `count_of`.
    std::optional<json::Value> found;
    wait_until([&] {
      for (const json::Value& r : record()) {
        if (text_of(r, "event") == event && (!match || match(r))) {
          found = r;
          return true;
        }
      }
      return false;
    });
    return found;
  }

  // Waits for the page to have loaded: the first navigation went through.
  bool wait_for_page() const {
    // Cancelled navigations are recorded as well, so the event alone would not show that the page
    // was let through.
    return wait_for("navigation", [](const json::Value& r) { return number_of(r, "cancelled") == 0; })
        .has_value();
  }

  HWND window() const {
    HWND found = nullptr;
    wait_until([&] {
      auto all = windows_of(pid(), "HarrowmereWindow");
      if (!all.empty()) found = all.front();
      return found != nullptr;
    });
    return found;
  }

  // Acts as the page (see fake-webview2.cpp).
  void page(const std::string& command) const {
    // The title ends in the process ID, which picks the right runtime window when two launchers
    // are alive during a restart.
    const std::wstring title = L"hm-fake-webview2-" + std::to_wstring(pid());
    HWND runtime = nullptr;
    // The window is message-only: EnumWindows does not list it, and FindWindowExW finds it with
    // HWND_MESSAGE as the parent. It may not exist yet when the test gets here, hence the polling.
    wait_until(
        [&] { return (runtime = ::FindWindowExW(HWND_MESSAGE, nullptr, L"HmFakeWebView2", title.c_str())); });
    // This assertion leaves only `page`, not the test that called it; the failure is recorded, and
    // the test goes on to its next wait.
    ASSERT_NE(runtime, nullptr) << "the runtime of process " << pid() << " has no window";
    // The size leaves out a terminator, so the receiver has to go by the count. SendMessageW
    // returns after the runtime window has handled the message, so `data` can live on the stack
    // and commands arrive in the order they were sent.
    COPYDATASTRUCT data{1, static_cast<DWORD>(command.size()), const_cast<char*>(command.data())};
    ::SendMessageW(runtime, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data));
  }
  // Introduces the document by its token. Calls must carry the same token in `load` to be obeyed,
  // and batches come back addressed to it.
  void ready(const std::string& load) const { page(R"(message {"kind":"ready","load":")" + load + "\"}"); }
  // The strings are pasted into the JSON as they are: `load` and `cmd` must hold no quotes or
  // backslashes, and `args` must already be JSON text.
  void invoke(const std::string& load, int id, const std::string& cmd, const std::string& args = "{}") const {
    page(R"(message {"kind":"invoke","load":")" + load + R"(","id":)" + std::to_string(id) + R"(,"cmd":")" +
         cmd + R"(","args":)" + args + "}");
  }
  // Waits for the answer to call `id`.
  std::optional<json::Value> answer(int id) const {
    // Looks through the items of all documents, whatever token they were addressed to. Both `ok`
    // and `err` answers count, so callers check which one they got.
    std::optional<json::Value> found;
    wait_until([&] {
      for (const json::Value& item : delivered(read_json_lines(record_), pid())) {
        if (text_of(item, "k") == "r" && number_of(item, "id") == id) found = item;
      }
      return found.has_value();
    });
    return found;
  }
  std::vector<json::Value> items() const { return delivered(read_json_lines(record_), pid()); }

  // The exit status, once the process has ended (nullopt: still running).
  std::optional<DWORD> wait_exit(std::chrono::milliseconds limit = kWait) const {
    // The wait must come first: for a process that is still running, GetExitCodeProcess succeeds
    // and reports STILL_ACTIVE (259), which would look like a real status.
    if (::WaitForSingleObject(pi_.hProcess, static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0)
      return std::nullopt;
    DWORD code = 0;
    ::GetExitCodeProcess(pi_.hProcess, &code);
    return code;
  }

 private:
  fs::path record_;
  fs::path err_file_;
  // The value CreateFileW returns on failure, so the single check in the destructor covers a file
  // that was never opened and one that could not be.
  HANDLE err_ = INVALID_HANDLE_VALUE;
  PROCESS_INFORMATION pi_{};
};

// A runtime folder holding the test runtime, named for its version.
fs::path make_runtime(const fs::path& base, const std::string& version) {
  // The version is the folder's name, so callers must register the same version they pass here.
  // The copy goes to the subfolders in which the tests expect the launcher to find the library.
  const fs::path folder = base / version;
  fs::create_directories(folder / "EBWebView" / "x64");
  fs::copy_file(HM_FAKE_WEBVIEW2, folder / "EBWebView" / "x64" / "EmbeddedBrowserWebView.dll",
                fs::copy_options::overwrite_existing);
  return folder;
}

class Window : public Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    record = root / "runtime-record.jsonl";
    err_file = root / "launcher-stderr.txt";
    runtime = make_runtime(root / "runtime", "120.0.1150.1");
    set_env("HM_FAKE_WV2_LOG", platform::path_to_text(record));
    // Registered for the machine, as a player's machine has it: the launcher
    // runs elevated (under Wine every process does), and then loads nothing
    // else.
    set_env("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", std::nullopt);
    registration.installed(HKEY_LOCAL_MACHINE, L"120.0.1150.1", runtime);
    // An elevated launcher reaches the player's folders through the desktop
    // shell's account; none runs under Wine.
    shell = std::make_unique<DesktopShell>(HM_FAKE_SHELL);
    ASSERT_TRUE(shell->ready()) << "the stand-in desktop shell did not become the shell window";
  }

  fs::path record;
  fs::path err_file;
  fs::path runtime;
  RuntimeRegistration registration;
  std::unique_ptr<DesktopShell> shell;
};

TEST_F(Window, OpensAtItsSizeWithTitleIconAndMinimum) {
  Launcher launcher(record, err_file);
  ASSERT_TRUE(launcher.started());
  HWND hwnd = launcher.window();
  ASSERT_NE(hwnd, nullptr);
  ASSERT_TRUE(launcher.wait_for_page());

  EXPECT_EQ(window_text(hwnd), "Harrowmere");
  RECT client;
  ASSERT_TRUE(::GetClientRect(hwnd, &client));
  // GetClientRect always puts the left and top at 0, so right and bottom are the width and height.
  EXPECT_EQ(client.right, 960);
  EXPECT_EQ(client.bottom, 540);
  // The web view fills the client area.
  auto bounds =
      launcher.wait_for("bounds", [](const json::Value& r) { return number_of(r, "right") == 960; });
  ASSERT_TRUE(bounds);
  EXPECT_EQ(number_of(*bounds, "bottom"), 540);
  EXPECT_TRUE(launcher.wait_for("move-focus"));

  // Shrinking stops at the minimum inner size.
  ::SetWindowPos(hwnd, nullptr, 0, 0, 200, 100, SWP_NOMOVE | SWP_NOZORDER);
  // The call asked for an outer size of 200 by 100, and the window must hold the client area at
  // 640 by 360. SetWindowPos waits for the window's thread, so the size can be read at once.
  ASSERT_TRUE(::GetClientRect(hwnd, &client));
  EXPECT_EQ(client.right, 640);
  EXPECT_EQ(client.bottom, 360);
  // Matching on 640 matters: the record still holds the earlier bounds with 960, which a wait for
  // the bare event would return.
  EXPECT_TRUE(launcher.wait_for("bounds", [](const json::Value& r) { return number_of(r, "right") == 640; }));

  // The window's icon: the navy field with the blue disc; the application
  // icon where a large one is shown.
  auto parent = launcher.wait_for("create-controller");
  // The title and icon details are part of the controller's own record, so the window must have
  // them before the web view is created.
  ASSERT_TRUE(parent);
  EXPECT_EQ(text_of(*parent, "parentTitle"), "Harrowmere");
  EXPECT_EQ(number_of(*parent, "smallIconWidth"), 32);
  EXPECT_EQ(text_of(*parent, "smallIconCorner"), "26,35,50");
  EXPECT_EQ(text_of(*parent, "smallIconCentre"), "56,139,253");
  EXPECT_EQ(text_of(*parent, "bigIconCentre"), "56,139,253");
  EXPECT_GE(number_of(*parent, "classIconWidth"), 32);
}

// Whatever the player's account set in the environment of an elevated
// launcher never reaches its runtime (a debugging port, for one), and a
// player's build offers neither the developer tools nor the default context
// menu with its Inspect.
TEST_F(Window, AnElevatedWindowPassesNoRuntimeVariablesAndHasNoDeveloperTools) {
  set_env("WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", "--remote-debugging-port=9222");
  set_env("webview2_user_data_folder", "C:\\elsewhere");
  Launcher launcher(record, err_file);
  ASSERT_TRUE(launcher.started());
  ASSERT_TRUE(launcher.wait_for_page());
  auto env = launcher.wait_for("create-environment");
  ASSERT_TRUE(env);
  EXPECT_EQ(text_of(*env, "variables"), "");
  EXPECT_TRUE(
      launcher.wait_for("dev-tools", [](const json::Value& r) { return number_of(r, "enabled") == 0; }));
  EXPECT_TRUE(launcher.wait_for("default-context-menus",
                                [](const json::Value& r) { return number_of(r, "enabled") == 0; }));
}

TEST_F(Window, ServesThePageUnderItsOriginAfterItsScripts) {
  Launcher launcher(record, err_file);
  ASSERT_TRUE(launcher.started());
  ASSERT_TRUE(launcher.wait_for_page());

  // The runtime's storage lives in the launcher's data folder.
  auto env = launcher.wait_for("create-environment");
  ASSERT_TRUE(env);
  // Compared as paths, so a difference between forward and backward slashes does not matter.
  EXPECT_EQ(fs::path(text_of(*env, "userDataFolder")), data_folder() / "webview");
  EXPECT_EQ(number_of(*env, "runtimeKind"), 0);
  EXPECT_EQ(number_of(*env, "options"), 0);
  EXPECT_TRUE(
      launcher.wait_for("zoom-control", [](const json::Value& r) { return number_of(r, "enabled") == 0; }));
  EXPECT_TRUE(launcher.wait_for("browser-accelerator-keys",
                                [](const json::Value& r) { return number_of(r, "enabled") == 0; }));

  // Every page script is in place before the first navigation, bridge first.
  std::vector<std::string> order;
  // Stops at the first navigation, so a script added later would be missing from `order` and fail
  // the comparison. One read is enough, because the page has already loaded.
  for (const json::Value& r : launcher.record()) {
    const std::string event = text_of(r, "event");
    if (event == "add-script") order.push_back(text_of(r, "script"));
    if (event == "navigate") {
      order.push_back("navigate " + text_of(r, "uri"));
      break;
    }
  }
  const fs::path shell = fs::path(HM_SOURCE_DIR) / "src" / "shell";
  // The whole text of the scripts is compared with the source files, so the launcher has to carry
  // them byte for byte and in this order.
  EXPECT_EQ(order, (std::vector<std::string>{read_file(shell / "bridge.js"), read_file(shell / "dialogs.js"),
                                             read_file(shell / "link-opener.js"),
                                             "navigate " + kOrigin + "/index.html"}));

  // Every page file with its content type; anything else is missing.
  struct Expect {
    std::string path;
    int status;
    std::string type;
    std::string body;
  };
  std::vector<Expect> expects;
  // A page file with an extension not listed here stops the test, so a new kind of file has to be
  // added to this table along with its type.
  const std::map<std::string, std::string> kTypes{{".html", "text/html"}, {".js", "text/javascript"},
                                                  {".css", "text/css"},   {".svg", "image/svg+xml"},
                                                  {".png", "image/png"},  {".ico", "image/x-icon"}};
  for (const auto& entry : fs::recursive_directory_iterator(HM_UI_DIST)) {
    if (!entry.is_regular_file()) continue;
    const std::string rel = fs::relative(entry.path(), HM_UI_DIST).generic_string();
    const auto type = kTypes.find(entry.path().extension().string());
    ASSERT_NE(type, kTypes.end()) << rel;
    expects.push_back({"/" + rel, 200, type->second, read_file(entry.path())});
  }
  // Without this check an empty page folder would leave nothing to compare, and the loops below
  // would pass.
  ASSERT_GE(expects.size(), 3u);
  // The query must be ignored and the bare slash must answer with the index page.
  expects.push_back({"/?from=start", 200, "text/html", read_file(fs::path(HM_UI_DIST) / "index.html")});
  expects.push_back({"/assets/missing.js", 404, "text/plain", "Not found"});
  // A path with `..` must not be resolved to something that exists; it gets the same answer as a
  // missing file.
  expects.push_back({"/index.html/..", 404, "text/plain", "Not found"});
  // The requests are sent first and the responses then looked up by their full address, so the
  // order in which they are answered does not matter.
  for (const Expect& e : expects) launcher.page("request " + kOrigin + e.path);
  for (const Expect& e : expects) {
    auto r = launcher.wait_for("response",
                               [&](const json::Value& v) { return text_of(v, "uri") == kOrigin + e.path; });
    ASSERT_TRUE(r) << e.path;
    EXPECT_EQ(number_of(*r, "status"), e.status) << e.path;
    // A search rather than an equality, so further headers, or a charset after the type, do not
    // fail the test.
    EXPECT_NE(text_of(*r, "headers").find("Content-Type: " + e.type), std::string::npos)
        << e.path << ": " << text_of(*r, "headers");
    // The record holds a 64-bit FNV-1a hash instead of the body, so the same hash is computed
    // here: XOR with each byte, then multiply, wrapping at 64 bits. The byte must be unsigned, or
    // values above 127 would be sign-extended before the XOR.
    std::uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : e.body) hash = (hash ^ c) * 1099511628211ull;
    EXPECT_EQ(text_of(*r, "fnv"), std::to_string(hash)) << e.path;
    EXPECT_EQ(number_of(*r, "size"), static_cast<std::int64_t>(e.body.size())) << e.path;
  }

  // Other origins are never shown; the app's own is.
  for (const std::string& uri :
       {std::string("https://example.com/"), std::string("http://harrowmere.invalid/"),
        std::string("https://harrowmere.invalid.example.com/"), kOrigin + "/index.html"}) {
    launcher.page("navigate " + uri);
    auto r = launcher.wait_for("navigation", [&](const json::Value& v) { return text_of(v, "uri") == uri; });
    ASSERT_TRUE(r) << uri;
    EXPECT_EQ(number_of(*r, "cancelled"), uri.starts_with(kOrigin + "/") ? 0 : 1) << uri;
  }
}

TEST_F(Window, AnswersCommandsInOrderAndRefusesWhatIsNotGranted) {
  Launcher launcher(record, err_file, {"--install-game"});
  ASSERT_TRUE(launcher.started());
  ASSERT_TRUE(launcher.wait_for_page());
  launcher.ready("first");
  launcher.invoke("first", 1, "get_launch_args");
  launcher.invoke("first", 2, "plugin:app|version");
  launcher.invoke("first", 3, "plugin:dialog|confirm", R"({"message":"Sure?"})");
  launcher.invoke("first", 4, "no_such_command");
  // Answers have to come in the order of the calls, so once the fourth is here the first three
  // must be here too; the count below checks that.
  ASSERT_TRUE(launcher.answer(4));
  std::vector<json::Value> answers;
  for (const json::Value& item : launcher.items()) {
    if (text_of(item, "k") == "r") answers.push_back(item);
  }
  ASSERT_EQ(answers.size(), 4u);
  // IDs start at 1, so the answer at index 0 must carry 1, and the one at index 3 must carry 4.
  for (std::size_t i = 0; i < answers.size(); ++i)
    EXPECT_EQ(number_of(answers[i], "id"), static_cast<int>(i + 1));
  EXPECT_EQ(json::write_compact(*answers[0].find("ok")), R"(["--install-game"])");
  EXPECT_EQ(text_of(answers[1], "ok"), build_versions().running);
  EXPECT_NE(text_of(answers[2], "err").find("plugin:dialog|confirm not allowed"), std::string::npos)
      << json::write_compact(answers[2]);
  EXPECT_EQ(text_of(answers[3], "err"), "Command no_such_command not found");
  // Nobody was asked anything: a refused operation opens no dialog.
  EXPECT_TRUE(windows_of(launcher.pid(), "#32770").empty());

  // A message from a page the window does not show is not obeyed.
  launcher.invoke("someone-else", 5, "get_launch_args");
  // Call 6 serves as a marker: it was sent after call 5, so its answer shows that the launcher has
  // got past 5, and the missing answer can be checked without a fixed pause.
  launcher.invoke("first", 6, "get_launch_args");
  ASSERT_TRUE(launcher.answer(6));
  for (const json::Value& item : launcher.items()) EXPECT_NE(number_of(item, "id"), 5);
}

TEST_F(Window, AlertIsAMessageBoxAndAReloadDropsEarlierAnswers) {
  Launcher launcher(record, err_file);
  ASSERT_TRUE(launcher.started());
  HWND hwnd = launcher.window();
  ASSERT_TRUE(launcher.wait_for_page());
  launcher.ready("before");
  launcher.invoke("before", 1, "plugin:dialog|message", R"({"message":"Hello from the page"})");
  HWND box = wait_for_dialog(launcher.pid(), "Harrowmere");
  ASSERT_NE(box, nullptr);
  // Ownership keeps the box above the launcher's window, and MessageBox disables its owner while
  // it is open.
  EXPECT_EQ(::GetWindow(box, GW_OWNER), hwnd);
  // 0xFFFF is the control ID of the text in a system message box.
  EXPECT_EQ(window_text(::GetDlgItem(box, 0xFFFF)), "Hello from the page");

  // The page reloads while its call waits for the player.
  launcher.page("reload");
  // The new document must not announce itself before the reload has been recorded, or `after`
  // would be introduced while the old page was still shown.
  ASSERT_TRUE(
      launcher.wait_for("command", [](const json::Value& r) { return text_of(r, "verb") == "reload"; }));
  // The new token is in place before the box is closed, so the answer to call 1 becomes ready when
  // its document no longer exists.
  launcher.ready("after");
  ::PostMessageW(box, WM_COMMAND, IDOK, 0);
  ASSERT_TRUE(wait_until([&] { return !::IsWindow(box); }));
  launcher.invoke("after", 2, "plugin:app|name");
  auto second = launcher.answer(2);
  ASSERT_TRUE(second);
  EXPECT_EQ(text_of(*second, "ok"), "Harrowmere");
  // That something does not arrive cannot be waited for, so after the second answer the late one
  // gets another 300 ms to show up.
  std::this_thread::sleep_for(300ms);
  // `items` ignores the addressee, so an answer to call 1 fails the test whether it was sent to
  // the old document or to the new one.
  for (const json::Value& item : launcher.items())
    EXPECT_NE(number_of(item, "id"), 1) << json::write_compact(item);
}

// Two tasks ask at once: the second box comes only once the first is closed,
// so the window stays disabled for as long as either is shown.
TEST_F(Window, NativeDialogsComeOneAtATime) {
  Launcher launcher(record, err_file);
  ASSERT_TRUE(launcher.started());
  HWND hwnd = launcher.window();
  ASSERT_TRUE(launcher.wait_for_page());
  launcher.ready("page");
  launcher.invoke("page", 1, "plugin:dialog|message", R"({"message":"one"})");
  launcher.invoke("page", 2, "plugin:dialog|message", R"({"message":"two"})");
  std::vector<std::string> shown;
  for (int i = 0; i < 2; ++i) {
    HWND box = wait_for_dialog(launcher.pid(), "Harrowmere");
    ASSERT_NE(box, nullptr);
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(windows_of(launcher.pid(), "#32770").size(), 1u);
    EXPECT_FALSE(::IsWindowEnabled(hwnd));
    shown.push_back(window_text(::GetDlgItem(box, 0xFFFF)));
    ::PostMessageW(box, WM_COMMAND, IDOK, 0);
    ASSERT_TRUE(wait_until([&] { return !::IsWindow(box); }));
  }
  std::sort(shown.begin(), shown.end());
  EXPECT_EQ(shown, (std::vector<std::string>{"one", "two"}));
  ASSERT_TRUE(launcher.answer(1) && launcher.answer(2));
  EXPECT_TRUE(wait_until([&] { return ::IsWindowEnabled(hwnd) != FALSE; }));
}

// A navigation that starts but never replaces the page (a download, a 204, an
// error) leaves the page answered. (A real reload: see
// AlertIsAMessageBoxAndAReloadDropsEarlierAnswers.)
TEST_F(Window, ANavigationThatNeverCommitsLeavesThePageAnswered) {
  Launcher launcher(record, err_file);
  ASSERT_TRUE(launcher.started());
  ASSERT_TRUE(launcher.wait_for_page());
  launcher.ready("shown");
  launcher.page("no-commit " + kOrigin + "/download.zip");
  // Makes sure the navigation is over, and was not committed, before the call is made; otherwise
  // the call might run before the launcher had seen the navigation.
  ASSERT_TRUE(
      launcher.wait_for("navigation", [](const json::Value& r) { return number_of(r, "committed") == 0; }));
  launcher.invoke("shown", 1, "plugin:app|name");
  auto answer = launcher.answer(1);
  ASSERT_TRUE(answer);
  EXPECT_EQ(text_of(*answer, "ok"), "Harrowmere");

  // The launcher must keep the token of the shown page when a navigation merely starts. A batch
  // under another token would not be meant for the page that is still there.
  for (const auto& [to, batch] : addressed(launcher.record(), launcher.pid())) EXPECT_EQ(to, "shown");
}

// The launcher runs elevated (under Wine every process does): it opens no
// file dialog, neither for a command nor for the page's own operation.
TEST_F(Window, AnElevatedWindowOpensNoFileDialog) {
  Launcher launcher(record, err_file);
  ASSERT_TRUE(launcher.started());
  ASSERT_TRUE(launcher.wait_for_page());
  launcher.ready("page");
  launcher.invoke("page", 1, "pick_game_install_folder");
  launcher.invoke("page", 2, "plugin:dialog|open", R"({"directory":true})");
  for (int id : {1, 2}) {
    auto refused = launcher.answer(id);
    ASSERT_TRUE(refused) << id;
    EXPECT_EQ(text_of(*refused, "err"), kNoFileDialogsElevated) << json::write_compact(*refused);
  }
  EXPECT_TRUE(windows_of(launcher.pid(), "#32770").empty());
}

TEST_F(Window, InstallProgressReachesThePageInOrder) {
  const std::string port = read_file(fs::path(HM_HTTP_STATE) / "port");
  ASSERT_FALSE(port.empty()) << "the loopback HTTP server is not running (it is started by CTest)";
  const std::string id = "window-" + std::to_string(std::random_device()());
  const fs::path www = fs::path(HM_HTTP_STATE) / "www" / id;
  const std::string base = "http://127.0.0.1:" + port + "/files/" + id;
  // The launcher runs elevated (under Wine every process does): it installs
  // only its configured manifest, into the folders it offers.
  set_env("HM_E2E_CONTENT_BASE_URL", base);
  set_env("HM_E2E_UPDATER_ENDPOINT", base + "/latest.json");
  const std::string exe_path = "MyProject/Binaries/Win64/MyProject-Win64-Shipping.exe";
  const std::string game = read_file(HM_FAKE_PROGRAM);
  const std::string pak(3'000'000, 'p');
  json::Value files = json::Value::array();
  for (const auto& [path, bytes] :
       {std::pair{exe_path, &game}, std::pair{std::string("Engine/data.pak"), &pak}}) {
    write_file(www / "game" / path, *bytes);
    Sha256 h;
    h.update(*bytes);
    json::Value entry = json::Value::object();
    entry.set("path", path);
    entry.set("url", "game/" + path);
    entry.set("size", static_cast<std::uint64_t>(bytes->size()));
    entry.set("sha256", h.finish_hex());
    files.push(std::move(entry));
  }
  json::Value manifest = json::Value::object();
  manifest.set("version", "1.4.2");
  manifest.set("executable", exe_path);
  manifest.set("files", std::move(files));
  write_file(www / "downloads" / "game" / "manifest.json", json::write_pretty(manifest));

  Launcher launcher(record, err_file, {}, HM_E2E_LAUNCHER_EXE);
  ASSERT_TRUE(launcher.started());
  ASSERT_TRUE(launcher.wait_for_page());
  launcher.ready("page");
  // The user install root, in the launcher's data folder, which the sandbox empties.
  const fs::path install_root = data_folder() / "game";
  json::Value args = json::Value::object();
  args.set("manifestUrl", base + "/downloads/game/manifest.json");
  args.set("cdnBaseUrl", base);
  args.set("installRoot", platform::path_to_text(install_root));
  launcher.invoke("page", 1, "install_game", json::write_compact(args));
  auto answer = launcher.answer(1);
  std::error_code ec;
  fs::remove_all(www, ec);
  ASSERT_TRUE(answer);
  EXPECT_EQ(text_of(*answer, "ok"), platform::path_to_text(install_root)) << json::write_compact(*answer);

  std::vector<json::Value> events;
  bool answered = false;
  for (const json::Value& item : launcher.items()) {
    if (text_of(item, "k") == "e") {
      EXPECT_FALSE(answered) << "an event after the answer";
      EXPECT_EQ(text_of(item, "event"), "game-install-progress");
      events.push_back(*item.find("payload"));
    }
    if (text_of(item, "k") == "r") answered = true;
  }
  ASSERT_GE(events.size(), 3u);
  std::int64_t last = -1;
  for (const json::Value& e : events) {
    EXPECT_GE(number_of(e, "downloadedBytes"), last);
    last = number_of(e, "downloadedBytes");
  }
  EXPECT_EQ(last, static_cast<std::int64_t>(game.size() + pak.size()));
  EXPECT_EQ(text_of(events.back(), "phase"), "complete");
}

// Points the system's handler for https addresses at a program for as long
// as it lives (Wine reads the machine's classes only), then puts back the old one.
class HttpsHandler {
 public:
  explicit HttpsHandler(const std::wstring& command) {
    ::RegCreateKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key_, nullptr);
    wchar_t old[2048];
    DWORD bytes = sizeof old;
    // The null name is the key's default value, which holds the command. Registry strings need not
    // be terminated, so the length is bounded by the bytes returned, two to a character.
    if (key_ && ::RegQueryValueExW(key_, nullptr, nullptr, nullptr, reinterpret_cast<BYTE*>(old), &bytes) ==
                    ERROR_SUCCESS)
      old_ = std::wstring(old, ::wcsnlen(old, bytes / sizeof(wchar_t)));
    set(command);
  }
  ~HttpsHandler() {
    // The old command has to be written back before the key is closed, since `set` works through
    // the open handle.
    if (old_) set(*old_);
    if (key_) ::RegCloseKey(key_);
  }
  HttpsHandler(const HttpsHandler&) = delete;
  HttpsHandler& operator=(const HttpsHandler&) = delete;
  // False when the key could not be opened for writing; `set` then does nothing, so a test must
  // check this before relying on the handler.
  bool ok() const { return key_ != nullptr; }

 private:
  static constexpr const wchar_t* kKey = L"Software\\Classes\\https\\shell\\open\\command";
  void set(const std::wstring& value) {
    if (key_)
      ::RegSetValueExW(key_, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                       static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  }
  HKEY key_ = nullptr;
  std::optional<std::wstring> old_;
};

// The launcher runs elevated: the browser must not. The desktop shell's
// process starts what opens the address, with the player's own rights.
TEST_F(Window, NewWindowsGoToTheLinkOpenerThroughTheDesktopShell) {
  const fs::path opened = root / "opened.jsonl";
  set_env("HM_RECORD_FILE", platform::path_to_text(opened));
  HttpsHandler handler(L"\"" + widen(HM_FAKE_PROGRAM) + L"\" \"%1\"");
  ASSERT_TRUE(handler.ok());

  Launcher launcher(record, err_file);
  ASSERT_TRUE(launcher.started());
  ASSERT_TRUE(launcher.wait_for_page());
  launcher.page("new-window https://example.com/news");
  launcher.page("new-window file:///C:/windows/win.ini");
  auto first = launcher.wait_for("new-window");
  auto second = launcher.wait_for(
      "new-window", [](const json::Value& r) { return text_of(r, "uri").starts_with("file:"); });
  ASSERT_TRUE(first && second);
  EXPECT_EQ(number_of(*first, "handled"), 1);
  EXPECT_EQ(number_of(*second, "handled"), 1);
  ASSERT_TRUE(wait_until([&] { return fs::exists(opened); }));
  const std::string lines = read_file(opened);
  EXPECT_NE(lines.find("https://example.com/news"), std::string::npos) << lines;
  EXPECT_EQ(lines.find("win.ini"), std::string::npos) << lines;
  auto browser = json::parse(std::string_view(lines).substr(0, lines.find('\n')));
  ASSERT_TRUE(browser);
  EXPECT_NE(number_of(*browser, "parent"), static_cast<std::int64_t>(launcher.pid()))
      << "the launcher started the browser itself";
}

TEST_F(Window, ExitsWithTheCodeThePageGives) {
  Launcher launcher(record, err_file);
  ASSERT_TRUE(launcher.started());
  ASSERT_TRUE(launcher.wait_for_page());
  launcher.ready("page");
  launcher.invoke("page", 1, "plugin:process|exit", R"({"code":7})");
  EXPECT_EQ(launcher.wait_exit(), std::optional<DWORD>(7));
  // The view has to be closed before the process ends, even when the page asks for the exit. The
  // record is a file, so it can still be read afterwards.
  EXPECT_TRUE(launcher.wait_for("close"));
}

TEST_F(Window, RestartStartsItselfWithItsArgumentsThenEnds) {
  Launcher launcher(record, err_file, {"--install-game"});
  ASSERT_TRUE(launcher.started());
  ASSERT_TRUE(launcher.wait_for_page());
  launcher.ready("page");
  launcher.invoke("page", 1, "plugin:process|restart");
  EXPECT_EQ(launcher.wait_exit(), std::optional<DWORD>(0));
  // The second launcher's runtime records under its own process ID.
  std::optional<json::Value> second;
  // `launcher.wait_for` would not do here, because it keeps only entries with the first launcher's
  // process ID.
  wait_until([&] {
    for (const json::Value& r : read_json_lines(record)) {
      if (text_of(r, "event") == "navigate" && number_of(r, "pid") != launcher.pid()) second = r;
    }
    return second.has_value();
  });
  ASSERT_TRUE(second);
  const auto pid = static_cast<DWORD>(number_of(*second, "pid"));
  // The second copy was not started by this test, so no Launcher object cleans up after it. The
  // handle allows waiting for its end and, if it hangs, ending it.
  HANDLE process =
      ::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE, FALSE, pid);
  ASSERT_NE(process, nullptr);
  // Played through a runtime window found by process ID, like any launcher.
  const std::wstring title = L"hm-fake-webview2-" + std::to_wstring(pid);
  HWND runtime = nullptr;
  ASSERT_TRUE(wait_until(
      [&] { return (runtime = ::FindWindowExW(HWND_MESSAGE, nullptr, L"HmFakeWebView2", title.c_str())); }));
  auto send = [&](const std::string& text) {
    COPYDATASTRUCT data{1, static_cast<DWORD>(text.size()), const_cast<char*>(text.data())};
    ::SendMessageW(runtime, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data));
  };
  send(R"(message {"kind":"ready","load":"again"})");
  send(R"(message {"kind":"invoke","load":"again","id":1,"cmd":"get_launch_args","args":{}})");
  std::optional<json::Value> args;
  wait_until([&] {
    for (const json::Value& item : delivered(read_json_lines(record), pid)) {
      // The IDs may start at 1 again, because `delivered` is filtered by the new process ID.
      if (number_of(item, "id") == 1) args = item;
    }
    return args.has_value();
  });
  send(R"(message {"kind":"invoke","load":"again","id":2,"cmd":"plugin:process|exit","args":{}})");
  // The process is dealt with before the assertions below, so a failed check does not leave a
  // launcher running into the next test.
  const bool ended = ::WaitForSingleObject(process, 30000) == WAIT_OBJECT_0;
  if (!ended) ::TerminateProcess(process, 1);
  ::CloseHandle(process);
  ASSERT_TRUE(args);
  EXPECT_EQ(json::write_compact(*args->find("ok")), R"(["--install-game"])");
  EXPECT_TRUE(ended);
}

// The restarted copy creates its web view only once the copy it replaces
// has ended (here slow to close its view), so the two never share the data
// folder.
TEST_F(Window, ARestartedCopyWaitsForTheOldOneToEnd) {
  // Keeps the old copy busy closing its view for 3 seconds, long enough for a new copy that did
  // not wait to be caught creating its environment first.
  set_env("HM_FAKE_WV2_CLOSE_DELAY_MS", "3000");
  Launcher launcher(record, err_file);
  ASSERT_TRUE(launcher.started());
  ASSERT_TRUE(launcher.wait_for_page());
  launcher.ready("page");
  launcher.invoke("page", 1, "plugin:process|restart");
  EXPECT_EQ(launcher.wait_exit(), std::optional<DWORD>(0));
  // Positions in the shared record stand in for times: both copies append to the same file, so a
  // higher index means a later event.
  std::optional<std::size_t> closed;
  std::optional<std::size_t> second;
  std::optional<DWORD> second_pid;
  wait_until([&] {
    const auto all = read_json_lines(record);
    for (std::size_t i = 0; i < all.size(); ++i) {
      const auto pid = static_cast<DWORD>(number_of(all[i], "pid"));
      if (pid == launcher.pid() && text_of(all[i], "event") == "closed") closed = i;
      if (pid != launcher.pid() && text_of(all[i], "event") == "create-environment") {
        second = i;
        second_pid = pid;
      }
    }
    return closed && second;
  });
  // The second copy is ended here, ahead of the assertions, because nothing else in the test would
  // stop it.
  if (second_pid) {
    HANDLE process = ::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, *second_pid);
    if (process) {
      ::TerminateProcess(process, 1);
      ::WaitForSingleObject(process, 10000);
      ::CloseHandle(process);
    }
  }
  ASSERT_TRUE(closed && second);
  EXPECT_GT(*second, *closed) << "the new copy started its web view while the old one was still closing";
}

// A process the test holds for as long as it lives: it stands for a browser
// process that outlives its launcher.
class HeldProcess {
 public:
  HeldProcess() {
    std::wstring line = L"\"" + widen(HM_FAKE_PROGRAM) + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    if (::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr, nullptr,
                         &si, &pi_))
      ::CloseHandle(pi_.hThread);
  }
  ~HeldProcess() { end(); }
  HeldProcess(const HeldProcess&) = delete;
  HeldProcess& operator=(const HeldProcess&) = delete;
  DWORD pid() const { return pi_.dwProcessId; }
  void end() {
    if (pi_.hProcess == nullptr) return;
    ::TerminateProcess(pi_.hProcess, 0);
    ::WaitForSingleObject(pi_.hProcess, 10000);
    ::CloseHandle(pi_.hProcess);
    pi_.hProcess = nullptr;
  }

 private:
  PROCESS_INFORMATION pi_{};
};

// The browser process ends after its launcher and holds the data folder until
// then: the launcher that restarts waits for it to end (here 1.5 seconds
// after its view closed), and the new copy waits for the old browser's
// process too before it creates its web view.
TEST_F(Window, ARestartWaitsForTheBrowserToEndAndSoDoesTheNewCopy) {
  HeldProcess browser;
  ASSERT_NE(browser.pid(), 0u);
  set_env("HM_FAKE_WV2_BROWSER_PID", std::to_string(browser.pid()));
  set_env("HM_FAKE_WV2_EXIT_DELAY_MS", "1500");
  Launcher launcher(record, err_file);
  ASSERT_TRUE(launcher.started());
  ASSERT_TRUE(launcher.wait_for_page());
  launcher.ready("page");
  launcher.invoke("page", 1, "plugin:process|restart");
  EXPECT_EQ(launcher.wait_exit(), std::optional<DWORD>(0));
  auto exited = launcher.wait_for("browser-exited", nullptr);
  ASSERT_TRUE(exited) << "the launcher ended before its browser";
  EXPECT_EQ(number_of(*exited, "browserPid"), static_cast<std::int64_t>(browser.pid()));

  auto started_again = [&] {
    for (const json::Value& r : read_json_lines(record)) {
      if (text_of(r, "event") == "create-environment" && number_of(r, "pid") != launcher.pid())
        return static_cast<DWORD>(number_of(r, "pid"));
    }
    return DWORD{0};
  };
  std::this_thread::sleep_for(2s);
  EXPECT_EQ(started_again(), 0u) << "the new copy did not wait for the old browser";
  browser.end();
  DWORD second = 0;
  EXPECT_TRUE(wait_until([&] { return (second = started_again()) != 0; }));
  if (HANDLE process = ::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, second)) {
    ::TerminateProcess(process, 1);
    ::WaitForSingleObject(process, 10000);
    ::CloseHandle(process);
  }
}

// A browser that never says it has ended holds the launcher's end up for
// five seconds, no more.
TEST_F(Window, ABrowserThatNeverEndsHoldsTheExitFiveSecondsAtMost) {
  set_env("HM_FAKE_WV2_EXIT_DELAY_MS", "never");
  Launcher launcher(record, err_file);
  ASSERT_TRUE(launcher.started());
  ASSERT_TRUE(launcher.wait_for_page());
  launcher.ready("page");
  const auto asked = std::chrono::steady_clock::now();
  launcher.invoke("page", 1, "plugin:process|exit", R"({"code":3})");
  EXPECT_EQ(launcher.wait_exit(), std::optional<DWORD>(3));
  EXPECT_GE(std::chrono::steady_clock::now() - asked, 4500ms);
  EXPECT_TRUE(launcher.wait_for("watch-browser"));
}

// Wine reports every process elevated, as Windows does the launcher: what the
// player's own account can set (the variable, the per-user registration)
// must not choose the library that runs as administrator.
TEST_F(Window, LoadsOnlyTheMachinesRuntimeWhenElevated) {
  // A newer version in a folder of its own: if the launcher preferred it, the library path checked
  // below would differ from the machine's.
  const fs::path players = make_runtime(root / "players", "121.0.1151.1");
  set_env("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", platform::path_to_text(players));
  registration.installed(HKEY_CURRENT_USER, L"121.0.1151.1", players);
  Launcher launcher(record, err_file);
  ASSERT_TRUE(launcher.started() && launcher.wait_for_page()) << read_file(err_file);
  auto env = launcher.wait_for("create-environment");
  ASSERT_TRUE(env);
  EXPECT_EQ(number_of(*env, "runtimeKind"), 0);
  EXPECT_EQ(fs::path(text_of(*env, "library")), runtime / "EBWebView" / "x64" / "EmbeddedBrowserWebView.dll");
}

// A fatal error: a message box says it (a windowed program has nowhere else
// to show it) and standard error carries the same text; the box is closed and
// the process ends with 101.
void expect_fatal(const Launcher& launcher, const std::string& cause) {
  HWND box = wait_for_dialog(launcher.pid(), "Harrowmere");
  ASSERT_NE(box, nullptr);
  const std::string shown = window_text(::GetDlgItem(box, 0xFFFF));
  EXPECT_EQ(windows_of(launcher.pid(), "#32770").size(), 1u);
  // A code always comes with words, the system's or the launcher's.
  EXPECT_EQ(shown.find(": (0x"), std::string::npos) << shown;
  ::PostMessageW(box, WM_COMMAND, IDOK, 0);
  EXPECT_EQ(launcher.wait_exit(), std::optional<DWORD>(101));
  EXPECT_TRUE(windows_of(launcher.pid(), "HarrowmereWindow").empty());
  const std::string err = read_file(launcher.err_file());
  EXPECT_TRUE(err.starts_with("error while running the Harrowmere application: ")) << err;
  EXPECT_NE(err.find(cause), std::string::npos) << err;
  EXPECT_EQ(shown + "\n", err);
}

// Without a desktop shell an elevated launcher cannot reach the player's
// folders as the player: it stops before it makes or reads anything there.
TEST_F(Window, AnElevatedWindowWithoutADesktopShellStopsWithItsCause) {
  shell.reset();
  Launcher launcher(record, err_file);
  ASSERT_TRUE(launcher.started());
  expect_fatal(launcher, platform::kNoDesktopUser);
  for (const json::Value& r : launcher.record()) EXPECT_NE(text_of(r, "event"), "create-environment");
}

struct Early {
  const char* name;
  const char* hold;  // the start-up callback still pending when the player closes the window
  const char* fail;  // and whether it then reports a failure
};

class ClosedDuringStart : public Window, public ::testing::WithParamInterface<Early> {};

// The runtime answers after the window is gone: nothing may use it, and no
// failure is shown for a window the player has already closed.
TEST_P(ClosedDuringStart, EndsWithStatusZeroShowingNothing) {
  // Set before the launcher starts, because the runtime inside it sees the environment copied at
  // that moment.
  set_env("HM_FAKE_WV2_HOLD", GetParam().hold);
  // An empty string means that the held step succeeds when it is released; the variable is then
  // not set.
  if (*GetParam().fail) set_env("HM_FAKE_WV2_FAIL", GetParam().fail);
  Launcher launcher(record, err_file);
  ASSERT_TRUE(launcher.started());
  HWND hwnd = launcher.window();
  ASSERT_NE(hwnd, nullptr);
  // The callback must be pending before the window is closed; otherwise the close could come ahead
  // of the stage the row is about.
  ASSERT_TRUE(launcher.wait_for("held"));
  ::PostMessageW(hwnd, WM_CLOSE, 0, 0);
  EXPECT_EQ(launcher.wait_exit(), std::optional<DWORD>(0));
  // Shows that the held callback did arrive, so the clean exit is not merely the result of the
  // runtime staying silent.
  EXPECT_TRUE(launcher.wait_for("released"));
  EXPECT_EQ(read_file(err_file), "");
}

INSTANTIATE_TEST_SUITE_P(Stages, ClosedDuringStart,
                         ::testing::Values(Early{"EnvironmentFails", "environment", "environment"},
                                           Early{"Controller", "controller", ""},
                                           Early{"ControllerFails", "controller", "controller"},
                                           Early{"ScriptAdded", "script", ""},
                                           Early{"Navigation", "navigation", ""}),
                         [](const ::testing::TestParamInfo<Early>& info) {
                           return std::string(info.param.name);
                         });

// In each row one of `hold` and `fail` is filled: the step either never answers or answers with an
// error. `cause` is a part of the message that has to follow.
struct Stuck {
  const char* name;
  const char* hold;
  const char* fail;
  const char* cause;
};

class StartFails : public Window, public ::testing::WithParamInterface<Stuck> {};

// A runtime that never answers, or fails, ends in the fatal path naming where
// the start stopped, with one box, which the hidden window owns and which
// outlasts the start's deadline alone.
TEST_P(StartFails, IsAFatalErrorNamingTheStage) {
  set_env("HM_WEBVIEW_START_DEADLINE_MS", "1500");
  if (*GetParam().hold) set_env("HM_FAKE_WV2_HOLD", GetParam().hold);
  if (*GetParam().fail) set_env("HM_FAKE_WV2_FAIL", GetParam().fail);
  Launcher launcher(record, err_file);
  ASSERT_TRUE(launcher.started());
  HWND box = wait_for_dialog(launcher.pid(), "Harrowmere");
  ASSERT_NE(box, nullptr);
  HWND owner = ::GetWindow(box, GW_OWNER);
  EXPECT_EQ(window_class(owner), "HarrowmereWindow");
  EXPECT_FALSE(::IsWindowVisible(owner));
  EXPECT_FALSE(::IsWindowEnabled(owner));
  std::this_thread::sleep_for(2s);
  expect_fatal(launcher, GetParam().cause);
}

INSTANTIATE_TEST_SUITE_P(
    Stages, StartFails,
    ::testing::Values(
        Stuck{"EnvironmentNeverArrives", "environment", "",
              "the WebView2 runtime did not start within 2 seconds (its processes could not "
              "start, or could not use the data folder "},
        Stuck{"ControllerNeverArrives", "controller", "", "the web view was not created within 2 seconds"},
        Stuck{"DataFolderRefused", "", "environment:80070005", "webview cannot be used)"},
        Stuck{"ControllerFails", "", "controller", "the web view cannot be created: "},
        Stuck{"ControllerUnusableFolder", "", "controller", "(0x80004005) (the data folder "},
        Stuck{"ControllerFolderRefused", "", "controller:80070005", "(0x80070005) (the data folder "},
        Stuck{"AnotherWindowMustBeClosed", "", "controller:8007139F",
              "(0x8007139F): another Harrowmere window must be closed first"},
        Stuck{"AnotherWindowAtTheEnvironment", "", "environment:8007139F",
              "(0x8007139F): another Harrowmere window must be closed first"},
        Stuck{"DesktopNeverReady", "", "controller:80070490",
              "(0x80070490) (the desktop was still not ready after 2 seconds)"},
        Stuck{"PreviousBrowserNeverEnds", "", "controller:800700AA",
              "(0x800700AA) (the browser that last used the data folder "}),
    [](const ::testing::TestParamInfo<Stuck>& info) { return std::string(info.param.name); });

// For events that happen more than once, where `wait_for` would be satisfied by the first.
std::size_t count_of(const std::vector<json::Value>& record, const std::string& event) {
  return static_cast<std::size_t>(std::count_if(
      record.begin(), record.end(), [&](const json::Value& r) { return text_of(r, "event") == event; }));
}

// Failures that pass by themselves (the desktop not ready yet, the previous
// browser still ending) are tried again, and the page shows.
TEST_F(Window, StartFailuresThatPassAreTriedAgain) {
  const std::pair<const char*, std::size_t> cases[] = {
      {"controller:80070490:2", 3}, {"controller:800700AA:1", 2}, {"environment:80070490:1", 2}};
  for (const auto& [failure, tries] : cases) {
    set_env("HM_FAKE_WV2_FAIL", failure);
    Launcher launcher(record, err_file);
    ASSERT_TRUE(launcher.started());
    ASSERT_TRUE(launcher.wait_for_page()) << failure << ": " << read_file(err_file);
    const auto r = launcher.record();
    const bool at_controller = std::string_view(failure).starts_with("controller");
    EXPECT_EQ(count_of(r, at_controller ? "create-controller" : "create-environment"), tries) << failure;
    launcher.ready("page");
    launcher.invoke("page", 1, "plugin:app|name");
    EXPECT_TRUE(launcher.answer(1)) << failure;
    EXPECT_TRUE(windows_of(launcher.pid(), "#32770").empty()) << failure;
  }
}

// The page's process ends or hangs: the page is loaded again and its new
// document is answered; a burst of such failures ends in the fatal path.
TEST_F(Window, APageProcessFailureReloadsAndABurstIsFatal) {
  Launcher launcher(record, err_file);
  ASSERT_TRUE(launcher.started());
  ASSERT_TRUE(launcher.wait_for_page());
  launcher.ready("first");
  const char* kinds[] = {"1", "2", "1"};
  for (std::size_t i = 0; i < std::size(kinds); ++i) {
    launcher.page(std::string("process-failed ") + kinds[i]);
    ASSERT_TRUE(wait_until([&] { return count_of(launcher.record(), "reload-called") == i + 1; }));
  }
  ASSERT_TRUE(wait_until([&] {
    const auto r = launcher.record();
    return std::count_if(r.begin(), r.end(), [](const json::Value& e) {
             return text_of(e, "event") == "navigation" && number_of(e, "cancelled") == 0;
           }) == 4;
  }));
  launcher.ready("reloaded");
  launcher.invoke("reloaded", 1, "get_launch_args");
  EXPECT_TRUE(launcher.answer(1));

  launcher.page("process-failed 1");
  // Nothing more reaches the page once the launcher is failing.
  ASSERT_NE(wait_for_dialog(launcher.pid(), "Harrowmere"), nullptr);
  const std::size_t scripts = count_of(launcher.record(), "execute-script");
  launcher.invoke("reloaded", 2, "get_launch_args");
  ASSERT_TRUE(launcher.wait_for("command", [](const json::Value& r) {
    return text_of(r, "arg").find(R"("id":2)") != std::string::npos;
  }));
  std::this_thread::sleep_for(500ms);
  expect_fatal(launcher, "the page's process failed 4 times within a minute");
  EXPECT_EQ(count_of(launcher.record(), "reload-called"), 3u);
  EXPECT_EQ(count_of(launcher.record(), "execute-script"), scripts);
}

// The browser process ends: the web view is created once more and works; a
// second end within the minute is fatal.
TEST_F(Window, ABrowserProcessFailureCreatesTheViewOnceMore) {
  Launcher launcher(record, err_file);
  ASSERT_TRUE(launcher.started());
  ASSERT_TRUE(launcher.wait_for_page());
  launcher.ready("first");
  launcher.page("process-failed 0");
  ASSERT_TRUE(wait_until([&] { return count_of(launcher.record(), "navigate") == 2; }));
  const auto r = launcher.record();
  EXPECT_EQ(count_of(r, "create-environment"), 2u);
  EXPECT_EQ(count_of(r, "create-controller"), 2u);
  EXPECT_GE(count_of(r, "close"), 1u);
  // Made again only once the dead browser has let go of the data folder.
  std::vector<std::string> order;
  for (const json::Value& e : r) {
    const std::string event = text_of(e, "event");
    if (event == "browser-exited" || event == "create-environment") order.push_back(event);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"create-environment", "browser-exited", "create-environment"}));
  launcher.ready("again");
  launcher.invoke("again", 1, "get_launch_args");
  EXPECT_TRUE(launcher.answer(1));

  launcher.page("process-failed 0");
  expect_fatal(launcher, "the web view's browser process ended twice within a minute");
}

// Pop-ups follow the moved window; a minimised window's web view is hidden
// and shown again on restore; the minimum size does not depend on the frame
// the window has while minimised.
TEST_F(Window, FollowsMovesAndHidesTheViewWhileMinimised) {
  Launcher launcher(record, err_file);
  ASSERT_TRUE(launcher.started());
  HWND hwnd = launcher.window();
  ASSERT_NE(hwnd, nullptr);
  ASSERT_TRUE(launcher.wait_for_page());
  ::SetWindowPos(hwnd, nullptr, 37, 41, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  EXPECT_TRUE(launcher.wait_for("parent-moved"));

  ::ShowWindow(hwnd, SW_MINIMIZE);
  EXPECT_TRUE(
      launcher.wait_for("visible", [](const json::Value& r) { return number_of(r, "visible") == 0; }));
  // Starts at zero, so the sizes checked below must have been filled in by the window. Windows
  // carries this structure across the process boundary for WM_GETMINMAXINFO, so sending it to the
  // launcher works.
  MINMAXINFO info{};
  ::SendMessageW(hwnd, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
  const UINT dpi = ::GetDpiForWindow(hwnd);
  // The minimum scales with the display: at 96 dpi it is 640 by 360, at 144 dpi 960 by 540. The
  // frame is then added around it, which makes left and top negative, hence the subtractions
  // below.
  RECT expected{0, 0, ::MulDiv(640, static_cast<int>(dpi), 96), ::MulDiv(360, static_cast<int>(dpi), 96)};
  ::AdjustWindowRectExForDpi(&expected, WS_OVERLAPPEDWINDOW, FALSE, 0, dpi);
  EXPECT_EQ(info.ptMinTrackSize.x, expected.right - expected.left);
  EXPECT_EQ(info.ptMinTrackSize.y, expected.bottom - expected.top);

  ::ShowWindow(hwnd, SW_RESTORE);
  EXPECT_TRUE(wait_until([&] {
    const auto r = launcher.record();
    std::vector<std::int64_t> seen;
    for (const json::Value& e : r) {
      if (text_of(e, "event") == "visible") seen.push_back(number_of(e, "visible"));
    }
    // Three entries at least, ending in hidden and then shown: the last two must come from the
    // minimise and the restore, not from the start.
    return seen.size() >= 3 && seen[seen.size() - 2] == 0 && seen.back() == 1;
  }));
  RECT client;
  ASSERT_TRUE(::GetClientRect(hwnd, &client));
  EXPECT_EQ(client.right, 960);
}

// Before the page's first paint the window and the view show the page's own
// background, not white.
TEST_F(Window, ShowsThePageBackgroundBeforeItsFirstPaint) {
  Launcher launcher(record, err_file);
  ASSERT_TRUE(launcher.started());
  auto controller = launcher.wait_for("create-controller");
  ASSERT_TRUE(controller);
  EXPECT_EQ(text_of(*controller, "classBackground"), "13,17,23");
  auto background = launcher.wait_for("default-background");
  ASSERT_TRUE(background);
  // The same colour as the window class, with a leading alpha of 255, so the view is opaque from
  // the start.
  EXPECT_EQ(text_of(*background, "argb"), "255,13,17,23");
}

struct Missing {
  const char* name;
  std::function<void(const fs::path& root, RuntimeRegistration& registration)> arrange;
  const char* cause;
};

class NoRuntime : public Window, public ::testing::WithParamInterface<Missing> {};

TEST_P(NoRuntime, IsAFatalErrorNamingWhatIsMissing) {
  // Removes what SetUp registered, so `arrange` starts from nothing. The values saved at
  // construction are untouched and are still put back at the end.
  registration.clear();
  GetParam().arrange(root, registration);
  Launcher launcher(record, err_file);
  ASSERT_TRUE(launcher.started());
  expect_fatal(launcher, GetParam().cause);
}

INSTANTIATE_TEST_SUITE_P(
    Causes, NoRuntime,
    ::testing::Values(Missing{"NotInstalled", [](const fs::path&, RuntimeRegistration&) {},
                              "the WebView2 runtime is not installed"},
                      Missing{"EmptyFolder",
                              [](const fs::path& root, RuntimeRegistration& r) {
                                // A valid registration whose folder has no library: the error has
                                // to name the missing file rather than say that nothing is
                                // installed.
                                fs::create_directories(root / "empty");
                                r.installed(HKEY_LOCAL_MACHINE, L"120.0.1150.1", root / "empty");
                              },
                              "has no EmbeddedBrowserWebView.dll"},
                      Missing{"TooOld",
                              [](const fs::path& root, RuntimeRegistration& r) {
                                // The build is the third number: 1108 here, below the required
                                // 1150. The 120.0.1150.1 used elsewhere sits exactly on the limit
                                // and is accepted.
                                r.installed(HKEY_LOCAL_MACHINE, L"98.0.1108.62",
                                            make_runtime(root / "old", "98.0.1108.62"));
                              },
                              "is version 98.0.1108.62; the launcher needs build 1150 or later"},
                      Missing{"OnlyForThisUser",
                              [](const fs::path& root, RuntimeRegistration& r) {
                                // The runtime itself is complete and recent enough; the hive it is
                                // registered in is the sole reason for the refusal.
                                r.installed(HKEY_CURRENT_USER, L"120.0.1150.1",
                                            make_runtime(root / "mine", "120.0.1150.1"));
                              },
                              "installed only for this user, and the launcher runs as administrator"}),
    [](const ::testing::TestParamInfo<Missing>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace hm::test
