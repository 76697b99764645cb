// The launcher's Windows package (packaging/harrowmere.wxs) under Wine's own
// installer, in a Wine prefix of its own: install, upgrade, downgrade,
// relaunch and uninstall as a player's machine sees them. The web view's
// runtime is the test runtime, registered for the machine as the package
// demands.
#include <windows.h>
// After windows.h: the installer's API and the shell's links.
#include <msi.h>
#include <msiquery.h>
#include <objbase.h>
#include <shlobj.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/utf16.h"
#include "page-driver.h"
#include "platform/platform.h"
#include "support.h"
#include "updater/installer-command.h"

namespace hm::test {
namespace {

using namespace std::chrono_literals;
using utf16::narrow_lossy;
using utf16::widen;

constexpr const wchar_t* kRuntimeGuid = L"{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
constexpr const wchar_t* kUninstallKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
// ERROR_INSTALL_FAILURE: what msiexec answers when a launch condition refuses.
constexpr DWORD kInstallFailure = 1603;
constexpr auto kWait = 60s;
// The page the tests play in every launcher.
const std::string kLoad = "page";

const fs::path kCurrent = HM_PACKAGE_CURRENT;  // the build's own package, the project's version
const fs::path kNewer = HM_PACKAGE_NEWER;      // the same launcher as a higher version
const std::string kCurrentVersion = HM_PACKAGE_VERSION;
const std::string kNewerVersion = HM_PACKAGE_NEWER_VERSION;

fs::path known_folder(REFKNOWNFOLDERID id) {
  PWSTR path = nullptr;
  fs::path out;
  if (SUCCEEDED(::SHGetKnownFolderPath(id, 0, nullptr, &path))) out = path;
  ::CoTaskMemFree(path);
  return out;
}

fs::path install_folder() { return known_folder(FOLDERID_ProgramFiles) / "Harrowmere"; }
fs::path installed_exe() { return install_folder() / "harrowmere-launcher.exe"; }

fs::path msiexec() {
  wchar_t system[MAX_PATH];
  const UINT n = ::GetSystemDirectoryW(system, MAX_PATH);
  return fs::path(std::wstring(system, n)) / "msiexec.exe";
}

std::string registry_text(HKEY hive, const std::wstring& key, const wchar_t* name) {
  wchar_t value[2048];
  DWORD bytes = sizeof value;
  if (::RegGetValueW(hive, key.c_str(), name, RRF_RT_REG_SZ, nullptr, value, &bytes) != ERROR_SUCCESS)
    return {};
  return narrow_lossy(value);
}

// The launcher's entries among the machine's installed programs (product
// codes), as Programs and Features lists them. (Wine's installer loses the
// upgrade code's registration when a major upgrade removes the older product,
// so MsiEnumRelatedProducts cannot count them there.)
std::vector<std::wstring> installed_products() {
  std::vector<std::wstring> codes;
  HKEY key = nullptr;
  if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kUninstallKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return codes;
  wchar_t name[256];
  for (DWORD i = 0;; ++i) {
    DWORD size = 256;
    if (::RegEnumKeyExW(key, i, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    const std::wstring entry = std::wstring(kUninstallKey) + name;
    if (registry_text(HKEY_LOCAL_MACHINE, entry, L"DisplayName") == "Harrowmere" &&
        registry_text(HKEY_LOCAL_MACHINE, entry, L"Publisher") == "harrowmere")
      codes.push_back(name);
  }
  ::RegCloseKey(key);
  return codes;
}

std::string product_info(const std::wstring& code, const wchar_t* property) {
  wchar_t value[1024];
  DWORD size = 1024;
  if (::MsiGetProductInfoW(code.c_str(), property, value, &size) != ERROR_SUCCESS) return {};
  return narrow_lossy(std::wstring(value, size));
}

std::string file_version(const fs::path& exe) {
  const DWORD size = ::GetFileVersionInfoSizeW(exe.c_str(), nullptr);
  if (size == 0) return {};
  std::vector<char> data(size);
  if (!::GetFileVersionInfoW(exe.c_str(), 0, size, data.data())) return {};
  VS_FIXEDFILEINFO* info = nullptr;
  UINT len = 0;
  if (!::VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&info), &len) || !info) return {};
  return std::to_string(HIWORD(info->dwFileVersionMS)) + "." + std::to_string(LOWORD(info->dwFileVersionMS)) +
         "." + std::to_string(HIWORD(info->dwFileVersionLS)) + "." +
         std::to_string(LOWORD(info->dwFileVersionLS));
}

// Where the Start-menu entry is: the machine's programs folder, as Windows
// puts a per-machine shortcut; Wine's installer uses the user's.
std::vector<fs::path> start_menu_shortcuts() {
  std::vector<fs::path> found;
  for (const KNOWNFOLDERID* id : {&FOLDERID_CommonPrograms, &FOLDERID_Programs}) {
    const fs::path lnk = known_folder(*id) / "Harrowmere.lnk";
    std::error_code ec;
    if (fs::exists(lnk, ec)) found.push_back(lnk);
  }
  return found;
}

fs::path shortcut_target(const fs::path& lnk) {
  IShellLinkW* link = nullptr;
  fs::path target;
  if (FAILED(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                reinterpret_cast<void**>(&link))))
    return target;
  IPersistFile* file = nullptr;
  if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
    wchar_t path[MAX_PATH] = {};
    if (SUCCEEDED(file->Load(lnk.c_str(), STGM_READ)) &&
        SUCCEEDED(link->GetPath(path, MAX_PATH, nullptr, SLGP_RAWPATH)))
      target = path;
    file->Release();
  }
  link->Release();
  return target;
}

// All texts of a dialog's controls, one a line.
std::string dialog_text(HWND box) {
  std::string text;
  ::EnumChildWindows(
      box,
      [](HWND child, LPARAM lp) -> BOOL {
        wchar_t t[2048] = {};
        ::GetWindowTextW(child, t, 2048);
        if (t[0]) *reinterpret_cast<std::string*>(lp) += narrow_lossy(t) + "\n";
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&text));
  return text;
}

HWND dialog_of(DWORD pid) {
  struct Search {
    DWORD pid;
    HWND found;
  } search{pid, nullptr};
  ::EnumWindows(
      [](HWND hwnd, LPARAM lp) -> BOOL {
        auto* s = reinterpret_cast<Search*>(lp);
        DWORD owner = 0;
        ::GetWindowThreadProcessId(hwnd, &owner);
        wchar_t cls[64] = {};
        ::GetClassNameW(hwnd, cls, 64);
        if (owner == s->pid && ::IsWindowVisible(hwnd) && std::wstring(cls) == L"#32770") s->found = hwnd;
        return s->found == nullptr;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

struct InstallerRun {
  std::optional<DWORD> status;  // nullopt: did not end in time
  std::string message;          // what a message box of the installer said (it is answered OK)
};

// Runs Wine's msiexec.exe with `args` (already quoted) and waits for it. A
// message box it shows (passive mode shows errors) is read and answered.
InstallerRun run_msiexec(const std::vector<std::string>& args) {
  std::wstring line = L"\"" + msiexec().wstring() + L"\"";
  for (const std::string& a : args) line += L" " + widen(a);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  InstallerRun run;
  if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
    return run;
  ::CloseHandle(pi.hThread);
  const auto end = std::chrono::steady_clock::now() + kWait;
  while (std::chrono::steady_clock::now() < end) {
    if (::WaitForSingleObject(pi.hProcess, 100) == WAIT_OBJECT_0) break;
    if (HWND box = dialog_of(pi.dwProcessId)) {
      run.message += dialog_text(box);
      ::PostMessageW(box, WM_COMMAND, IDOK, 0);
      wait_until([&] { return !::IsWindow(box); }, 10s);
    }
  }
  DWORD code = 0;
  if (::WaitForSingleObject(pi.hProcess, 0) == WAIT_OBJECT_0 && ::GetExitCodeProcess(pi.hProcess, &code)) {
    run.status = code;
  } else {
    ::TerminateProcess(pi.hProcess, 1);
  }
  ::CloseHandle(pi.hProcess);
  return run;
}

std::optional<DWORD> install(const fs::path& package) {
  return run_msiexec({"/i", updater::quote_windows_arg(platform::path_to_text(package)), "/passive",
                      "/promptrestart"})
      .status;
}

void uninstall_all() {
  for (const std::wstring& code : installed_products()) run_msiexec({"/x", narrow_lossy(code), "/qn"});
}

void set_machine_value(const std::wstring& key, const wchar_t* name, const std::wstring& value) {
  HKEY k = nullptr;
  // The runtime's updater is a 32-bit program: its keys are in the 32-bit view.
  ASSERT_EQ(::RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0,
                              KEY_ALL_ACCESS | KEY_WOW64_32KEY, nullptr, &k, nullptr),
            ERROR_SUCCESS);
  ::RegSetValueExW(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  ::RegCloseKey(k);
}

void remove_machine_runtime() {
  ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"Software\\Wow6432Node\\Microsoft\\EdgeUpdate");
}

class Package : public Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    uninstall_all();
    ASSERT_TRUE(installed_products().empty());
    // The test runtime, registered for the whole machine as the runtime's
    // own installer registers it.
    const fs::path runtime = root / "runtime" / "120.0.1150.1";
    fs::create_directories(runtime / "EBWebView" / "x64");
    fs::copy_file(HM_FAKE_WEBVIEW2, runtime / "EBWebView" / "x64" / "EmbeddedBrowserWebView.dll");
    set_machine_value(std::wstring(L"Software\\Microsoft\\EdgeUpdate\\Clients\\") + kRuntimeGuid, L"pv",
                      L"120.0.1150.1");
    set_machine_value(std::wstring(L"Software\\Microsoft\\EdgeUpdate\\ClientState\\") + kRuntimeGuid,
                      L"EBWebView", runtime.wstring());
    record = root / "runtime-record.jsonl";
    set_env("HM_FAKE_WV2_LOG", platform::path_to_text(record));
    set_env("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", std::nullopt);
  }
  void TearDown() override {
    end_launchers();
    uninstall_all();
    remove_machine_runtime();
    ::CoUninitialize();
    Sandbox::TearDown();
  }

  // Every launcher the installer started, asked to close through its page.
  void end_launchers() {
    for (DWORD pid : launcher_pids(record)) {
      if (std::find(ended_.begin(), ended_.end(), pid) != ended_.end()) continue;
      ended_.push_back(pid);
      HANDLE process = ::OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, pid);
      if (!process) continue;
      if (::WaitForSingleObject(process, 0) == WAIT_OBJECT_0) {
        ::CloseHandle(process);
        continue;
      }
      // The page that asked for the arguments (see relaunched_arguments) ends it.
      PageDriver page(record, pid);
      page.invoke(kLoad, 99, "plugin:process|exit", R"({"code":0})");
      if (::WaitForSingleObject(process, 20000) != WAIT_OBJECT_0) ::TerminateProcess(process, 1);
      ::CloseHandle(process);
    }
  }

  // The launcher the installer started (a process not seen before), and the
  // arguments its page was given.
  std::optional<std::vector<std::string>> relaunched_arguments(const std::vector<DWORD>& before) {
    DWORD pid = 0;
    wait_until(
        [&] {
          for (DWORD p : launcher_pids(record)) {
            if (std::find(before.begin(), before.end(), p) == before.end()) pid = p;
          }
          return pid != 0;
        },
        kWait);
    if (pid == 0) return std::nullopt;
    PageDriver page(record, pid);
    page.ready(kLoad);
    page.invoke(kLoad, 1, "get_launch_args");
    auto answer = page.answer(1, kWait);
    if (!answer || !answer->find("ok") || !answer->find("ok")->is_array()) return std::nullopt;
    std::vector<std::string> args;
    for (const json::Value& a : answer->find("ok")->items())
      args.push_back(a.is_string() ? a.as_string() : "?");
    return args;
  }

  fs::path record;

 private:
  std::vector<DWORD> ended_;
};

TEST_F(Package, InstallsForTheMachineWithAShortcutAndAnUninstallEntry) {
  ASSERT_EQ(install(kCurrent), std::optional<DWORD>(0));

  // The launcher, as built, under the machine's Program Files.
  ASSERT_TRUE(fs::is_regular_file(installed_exe())) << installed_exe();
  EXPECT_EQ(file_version(installed_exe()), kCurrentVersion + ".0");
  // Nothing else is installed beside it.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(install_folder()))
    names.push_back(narrow_lossy(e.path().filename().wstring()));
  EXPECT_EQ(names, std::vector<std::string>{"harrowmere-launcher.exe"});

  // One Start-menu entry that starts the installed launcher in its folder.
  const auto shortcuts = start_menu_shortcuts();
  ASSERT_EQ(shortcuts.size(), 1u);
  EXPECT_TRUE(fs::equivalent(shortcut_target(shortcuts.front()), installed_exe()))
      << shortcut_target(shortcuts.front());

  // The uninstall entry: one product, with name, publisher, version and icon.
  const auto products = installed_products();
  ASSERT_EQ(products.size(), 1u);
  const std::wstring entry = kUninstallKey + products.front();
  EXPECT_EQ(registry_text(HKEY_LOCAL_MACHINE, entry, L"DisplayName"), "Harrowmere");
  EXPECT_EQ(registry_text(HKEY_LOCAL_MACHINE, entry, L"Publisher"), "harrowmere");
  EXPECT_EQ(registry_text(HKEY_LOCAL_MACHINE, entry, L"DisplayVersion"), kCurrentVersion);
  EXPECT_EQ(product_info(products.front(), L"VersionString"), kCurrentVersion);
  EXPECT_EQ(product_info(products.front(), L"Publisher"), "harrowmere");
  // The icon the installer keeps for the entry is the launcher's icon file.
  const std::string icon = product_info(products.front(), L"ProductIcon");
  ASSERT_FALSE(icon.empty());
  EXPECT_EQ(read_file(platform::path_from_text(icon)),
            read_file(fs::path(HM_SOURCE_DIR) / "icons" / "icon.ico"));
}

// What Wine's installer does not enforce, read from the package itself: the
// relaunch properties reach the elevated part of an install on Windows only
// when they are secure, beside those of the major upgrade.
TEST(PackageTables, ListTheRelaunchPropertiesAsSecure) {
  MSIHANDLE db = 0;
  ASSERT_EQ(::MsiOpenDatabaseW(kCurrent.c_str(), reinterpret_cast<LPCWSTR>(MSIDBOPEN_READONLY), &db),
            static_cast<UINT>(ERROR_SUCCESS));
  MSIHANDLE view = 0;
  ASSERT_EQ(::MsiDatabaseOpenViewW(
                db, L"SELECT `Value` FROM `Property` WHERE `Property` = 'SecureCustomProperties'", &view),
            static_cast<UINT>(ERROR_SUCCESS));
  ::MsiViewExecute(view, 0);
  MSIHANDLE row = 0;
  std::string value;
  if (::MsiViewFetch(view, &row) == ERROR_SUCCESS) {
    wchar_t text[1024];
    DWORD size = 1024;
    if (::MsiRecordGetStringW(row, 1, text, &size) == ERROR_SUCCESS) value = narrow_lossy(text);
    ::MsiCloseHandle(row);
  }
  ::MsiCloseHandle(view);
  ::MsiCloseHandle(db);
  EXPECT_EQ(value, "WIX_DOWNGRADE_DETECTED;WIX_UPGRADE_DETECTED;AUTOLAUNCHAPP;LAUNCHAPPARGS");
}

TEST_F(Package, UpgradesInPlace) {
  ASSERT_EQ(install(kCurrent), std::optional<DWORD>(0));
  const auto old_products = installed_products();
  ASSERT_EQ(old_products.size(), 1u);

  ASSERT_EQ(install(kNewer), std::optional<DWORD>(0));
  const auto products = installed_products();
  ASSERT_EQ(products.size(), 1u) << "one product registered after the upgrade";
  EXPECT_NE(products.front(), old_products.front());
  EXPECT_EQ(product_info(products.front(), L"VersionString"), kNewerVersion);
  EXPECT_TRUE(
      registry_text(HKEY_LOCAL_MACHINE, kUninstallKey + old_products.front(), L"DisplayName").empty());
  // The newer package's launcher (it carries a mark at its end) in place of the old one.
  EXPECT_TRUE(read_file(installed_exe()).ends_with(HM_PACKAGE_NEWER_MARK));
  EXPECT_EQ(start_menu_shortcuts().size(), 1u);
}

TEST_F(Package, AnOlderPackageRefusesToReplaceANewerLauncher) {
  // A fresh install of the newer version: after an upgrade Wine's installer
  // no longer finds the newer product by its upgrade code (see above), so the
  // refusal is shown where Wine can show it.
  ASSERT_EQ(install(kNewer), std::optional<DWORD>(0));
  const auto products = installed_products();
  ASSERT_EQ(products.size(), 1u);

  // The older package refuses, saying why, and changes nothing.
  const InstallerRun back =
      run_msiexec({"/i", updater::quote_windows_arg(platform::path_to_text(kCurrent)), "/passive"});
  EXPECT_EQ(back.status, std::optional<DWORD>(kInstallFailure));
  EXPECT_NE(back.message.find("A newer version of Harrowmere is already installed."), std::string::npos)
      << back.message;
  EXPECT_EQ(installed_products(), products);
  EXPECT_TRUE(read_file(installed_exe()).ends_with(HM_PACKAGE_NEWER_MARK));
}

TEST_F(Package, RefusesAMachineWithoutTheWebView2Runtime) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
  };
  const std::wstring clients = std::wstring(L"Software\\Microsoft\\EdgeUpdate\\Clients\\") + kRuntimeGuid;
  const Case cases[] = {
      {"nothing registered", [] { remove_machine_runtime(); }},
      {"the updater says not installed", [&] { set_machine_value(clients, L"pv", L"0.0.0.0"); }},
      {"no runtime folder",
       [&] {
         ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"Software\\Wow6432Node\\Microsoft\\EdgeUpdate\\ClientState");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    const InstallerRun run =
        run_msiexec({"/i", updater::quote_windows_arg(platform::path_to_text(kCurrent)), "/passive"});
    EXPECT_EQ(run.status, std::optional<DWORD>(kInstallFailure));
    EXPECT_NE(
        run.message.find("Harrowmere needs the Microsoft Edge WebView2 Runtime, installed for all users"),
        std::string::npos)
        << run.message;
    EXPECT_TRUE(installed_products().empty());
    EXPECT_FALSE(fs::exists(installed_exe()));
  }
}

// The self-update's contract: the launcher hands its arguments over in
// LAUNCHAPPARGS, quoted as installer_command quotes them, and the package
// starts the installed launcher with exactly those arguments.
TEST_F(Package, StartsTheInstalledLauncherWithTheArgumentsItWasGiven) {
  ASSERT_EQ(install(kCurrent), std::optional<DWORD>(0));

  // Through msiexec.exe, as the launcher starts it: an upgrade in passive mode.
  {
    const std::vector<std::string> args{"--install-game"};
    auto cmd = updater::installer_command(updater::PackageKind::Msi, platform::path_to_text(kNewer),
                                          "passive", args, std::nullopt);
    ASSERT_TRUE(cmd);
    const auto before = launcher_pids(record);
    const InstallerRun run = run_msiexec(cmd->args);
    ASSERT_EQ(run.status, std::optional<DWORD>(0)) << run.message;
    EXPECT_EQ(relaunched_arguments(before), std::optional(args));
    end_launchers();
  }

  // Wine's msiexec.exe drops every double quote of its command line (Windows'
  // keeps a doubled one): an argument with spaces or a quote goes to the
  // installer engine directly, with the properties the launcher passes.
  uninstall_all();
  {
    const std::vector<std::string> args{"--install-game", R"(C:\Games\My "Harrowmere" Folder\)", "two words"};
    auto cmd = updater::installer_command(updater::PackageKind::Msi, platform::path_to_text(kCurrent),
                                          "passive", args, std::nullopt);
    ASSERT_TRUE(cmd);
    std::string properties;
    for (const std::string& a : cmd->args) {
      if (a.find('=') != std::string::npos) properties += (properties.empty() ? "" : " ") + a;
    }
    ASSERT_NE(properties.find("AUTOLAUNCHAPP=True"), std::string::npos) << properties;
    const auto before = launcher_pids(record);
    ::MsiSetInternalUI(INSTALLUILEVEL_NONE, nullptr);
    EXPECT_EQ(::MsiInstallProductW(kCurrent.c_str(), widen(properties).c_str()),
              static_cast<UINT>(ERROR_SUCCESS));
    EXPECT_EQ(relaunched_arguments(before), std::optional(args));
    end_launchers();
  }
}

TEST_F(Package, UninstallRemovesTheLauncherAndLeavesTheGameAndThePlayersData) {
  ASSERT_EQ(install(kCurrent), std::optional<DWORD>(0));
  const fs::path game_file = install_folder() / "game" / "Engine" / "Content" / "EngineShaders.bin";
  write_file(game_file, "the game");
  write_file(install_folder() / "game" / ".install-record.json", "{}");
  write_file(data_folder() / "settings.json", R"({"gameInstallPath":"C:\\Games"})");
  const auto products = installed_products();
  ASSERT_EQ(products.size(), 1u);

  const InstallerRun run = run_msiexec({"/x", narrow_lossy(products.front()), "/passive"});
  ASSERT_EQ(run.status, std::optional<DWORD>(0)) << run.message;
  EXPECT_TRUE(installed_products().empty());
  EXPECT_FALSE(fs::exists(installed_exe()));
  EXPECT_TRUE(start_menu_shortcuts().empty());
  EXPECT_TRUE(registry_text(HKEY_LOCAL_MACHINE, kUninstallKey + products.front(), L"DisplayName").empty());
  EXPECT_EQ(read_file(game_file), "the game");
  EXPECT_EQ(read_file(install_folder() / "game" / ".install-record.json"), "{}");
  EXPECT_EQ(read_file(data_folder() / "settings.json"), R"({"gameInstallPath":"C:\\Games"})");
  fs::remove_all(install_folder() / "game");
}

}  // namespace
}  // namespace hm::test
