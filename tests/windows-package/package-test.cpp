// The launcher's Windows package (packaging/harrowmere.wxs) under Wine's own
// installer, in a Wine prefix of its own: install, upgrade, downgrade,
// relaunch and uninstall as a player's machine sees them. The web view's
// runtime is the test runtime, registered for the machine as the package
// demands.
#include "package-support.h"

// After windows.h (package-support.h): the installer's API.
#include <msi.h>
#include <msiquery.h>

#include <cstdio>
#include <functional>

#include "base/utf16.h"
#include "platform/platform.h"
#include "updater/installer-command.h"

namespace hm::test {
namespace {

using utf16::narrow_lossy;
using utf16::widen;

const fs::path kCurrent = HM_PACKAGE_CURRENT;  // the build's own package, the project's version
const fs::path kNewer = HM_PACKAGE_NEWER;      // the same launcher as a higher version
const std::string kCurrentVersion = HM_PACKAGE_VERSION;
const std::string kNewerVersion = HM_PACKAGE_NEWER_VERSION;
// The whole-update test's launcher at the project's version: another build of
// the same version, with a product code of its own.
const fs::path kRebuild = HM_E2E_CURRENT;

// The version a package's File row gives the launcher (what Windows
// Installer compares with the installed file's).
std::string packaged_file_version(const fs::path& package) {
  MSIHANDLE db = 0;
  if (::MsiOpenDatabaseW(package.c_str(), reinterpret_cast<LPCWSTR>(MSIDBOPEN_READONLY), &db) !=
      ERROR_SUCCESS)
    return {};
  MSIHANDLE view = 0;
  std::string version;
  if (::MsiDatabaseOpenViewW(db, L"SELECT `Version` FROM `File` WHERE `File` = 'LauncherExe'", &view) ==
      ERROR_SUCCESS) {
    ::MsiViewExecute(view, 0);
    MSIHANDLE row = 0;
    if (::MsiViewFetch(view, &row) == ERROR_SUCCESS) {
      wchar_t text[256];
      DWORD size = 256;
      if (::MsiRecordGetStringW(row, 1, text, &size) == ERROR_SUCCESS) version = narrow_lossy(text);
      ::MsiCloseHandle(row);
    }
    ::MsiCloseHandle(view);
  }
  ::MsiCloseHandle(db);
  return version;
}

bool carries_newer_mark(const fs::path& exe) {
  return read_file(exe).find(HM_PACKAGE_NEWER_MARK) != std::string::npos;
}

TEST_F(Package, InstallsForTheMachineWithAShortcutAndAnUninstallEntry) {
  ASSERT_EQ(install(kCurrent), std::optional<DWORD>(0));

  // The launcher, as built, under the machine's Program Files.
  ASSERT_TRUE(fs::is_regular_file(installed_exe())) << installed_exe();
  EXPECT_EQ(file_version(installed_exe()), kCurrentVersion + ".0");
  // The package's File row says the version Windows reads from the file itself.
  EXPECT_EQ(packaged_file_version(kCurrent), file_version(installed_exe()));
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
  EXPECT_EQ(registry_text(HKEY_LOCAL_MACHINE, entry, L"Publisher"), "Harrowmere");
  EXPECT_EQ(registry_text(HKEY_LOCAL_MACHINE, entry, L"DisplayVersion"), kCurrentVersion);
  EXPECT_EQ(product_info(products.front(), L"VersionString"), kCurrentVersion);
  EXPECT_EQ(product_info(products.front(), L"Publisher"), "Harrowmere");
  EXPECT_EQ(platform::path_from_text(registry_text(HKEY_LOCAL_MACHINE, entry, L"InstallLocation")),
            install_folder() / "");
  // Nothing to repair from: the entry offers no Repair (nor Modify).
  for (const wchar_t* name : {L"NoRepair", L"NoModify"}) {
    DWORD value = 0;
    DWORD bytes = sizeof value;
    EXPECT_EQ(
        ::RegGetValueW(HKEY_LOCAL_MACHINE, entry.c_str(), name, RRF_RT_REG_DWORD, nullptr, &value, &bytes),
        ERROR_SUCCESS)
        << narrow_lossy(name);
    EXPECT_EQ(value, 1u) << narrow_lossy(name);
  }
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
  // The newer package's launcher (its version, and the mark it carries) in place of the old one.
  EXPECT_EQ(file_version(installed_exe()), kNewerVersion + ".0");
  EXPECT_EQ(packaged_file_version(kNewer), file_version(installed_exe()));
  EXPECT_TRUE(carries_newer_mark(installed_exe()));
  EXPECT_EQ(start_menu_shortcuts().size(), 1u);
}

// Every build has a product code of its own: a rebuild of the installed
// version replaces it rather than installing beside it.
TEST_F(Package, ARebuildOfTheSameVersionReplacesTheInstalledOne) {
  ASSERT_EQ(install(kCurrent), std::optional<DWORD>(0));
  const auto old_products = installed_products();
  ASSERT_EQ(old_products.size(), 1u);
  const std::string old_exe = read_file(installed_exe());

  ASSERT_EQ(install(kRebuild), std::optional<DWORD>(0));
  const auto products = installed_products();
  ASSERT_EQ(products.size(), 1u) << "one product registered after the rebuild";
  EXPECT_NE(products.front(), old_products.front());
  EXPECT_EQ(product_info(products.front(), L"VersionString"), kCurrentVersion);
  // The rebuild's launcher (another build, at the same file version) in place.
  EXPECT_EQ(file_version(installed_exe()), kCurrentVersion + ".0");
  const std::string exe = read_file(installed_exe());
  EXPECT_FALSE(exe.empty());
  EXPECT_NE(exe, old_exe);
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
  EXPECT_TRUE(carries_newer_mark(installed_exe()));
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

// The runtime's second registration form: its location under Clients, the
// version's folder beneath it, and no EBWebView.
TEST_F(Package, InstallsWhereTheRuntimeIsRegisteredByItsLocation) {
  ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"Software\\Wow6432Node\\Microsoft\\EdgeUpdate\\ClientState");
  set_machine_value(std::wstring(L"Software\\Microsoft\\EdgeUpdate\\Clients\\") + kRuntimeGuid, L"location",
                    (root / "runtime").wstring());
  EXPECT_EQ(install(kCurrent), std::optional<DWORD>(0));
  EXPECT_EQ(installed_products().size(), 1u);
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
    // In the install folder, not in the installer's (System32).
    const auto folder = working_folder(relaunched);
    ASSERT_TRUE(folder);
    EXPECT_EQ(folder->wstring(), (install_folder() / "").wstring()) << platform::path_to_text(*folder);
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

// The texts of a process's visible windows and of their controls, one a
// line, and the control whose text is `button` (if any).
struct Screen {
  std::wstring button;
  std::string text;
  HWND found = nullptr;
  void add(HWND w) {
    wchar_t t[2048] = {};
    ::GetWindowTextW(w, t, 2048);
    if (!t[0] || !::IsWindowVisible(w)) return;
    text += narrow_lossy(t) + "\n";
    if (button == t) found = w;
  }
};
Screen screen_of(DWORD pid, const std::wstring& button) {
  struct Search {
    DWORD pid;
    Screen screen;
  } search{pid, {button, {}, nullptr}};
  ::EnumWindows(
      [](HWND top, LPARAM lp) -> BOOL {
        auto* s = reinterpret_cast<Search*>(lp);
        DWORD owner = 0;
        ::GetWindowThreadProcessId(top, &owner);
        if (owner != s->pid) return TRUE;
        s->screen.add(top);
        ::EnumChildWindows(
            top,
            [](HWND child, LPARAM lp) -> BOOL {
              reinterpret_cast<Screen*>(lp)->add(child);
              return TRUE;
            },
            reinterpret_cast<LPARAM>(&s->screen));
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.screen;
}

// Double-clicked, the package runs with its full UI: its dialogs show the
// install and its end (a finish, or the fatal error after the installer's
// own message), which the player closes.
TEST_F(Package, ADoubleClickedInstallShowsItsProgressAndItsEnd) {
  struct Case {
    const char* name;
    bool runtime;     // the WebView2 runtime registered for the machine
    const char* end;  // the last dialog's text
    DWORD status;
  };
  const Case cases[] = {
      {"installed", true, "Harrowmere Setup has finished.", 0},
      {"refused", false, "Harrowmere Setup ended before it was done.", kInstallFailure},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.runtime) remove_machine_runtime();
    std::wstring line = L"\"" + msiexec().wstring() + L"\" /i \"" + kCurrent.wstring() + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(
        ::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
    ::CloseHandle(pi.hThread);
    // The progress may pass too quickly to be seen; the end waits for the player.
    bool progress = false;
    Screen screen;
    const bool shown = wait_until(
        [&] {
          // The installer's own message (the refusal's text, in ErrorDlg on
          // Windows; Wine's full UI shows none) is answered OK.
          if (Screen box = screen_of(pi.dwProcessId, L"OK"); box.found)
            ::SendMessageW(box.found, BM_CLICK, 0, 0);
          screen = screen_of(pi.dwProcessId, L"Finish");
          progress = progress || screen.text.find("Installing Harrowmere") != std::string::npos;
          return screen.text.find(c.end) != std::string::npos && screen.found;
        },
        kWait);
    EXPECT_TRUE(shown) << screen.text;
    EXPECT_NE(screen.text.find("Harrowmere Setup"), std::string::npos) << screen.text;
    if (shown) ::SendMessageW(screen.found, BM_CLICK, 0, 0);
    DWORD status = 1;
    const bool ended = ::WaitForSingleObject(pi.hProcess, 30000) == WAIT_OBJECT_0;
    if (ended) ::GetExitCodeProcess(pi.hProcess, &status);
    if (!ended) ::TerminateProcess(pi.hProcess, 1);
    ::CloseHandle(pi.hProcess);
    EXPECT_TRUE(ended) << "the installer still runs after Finish";
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(installed_products().size(), c.status == 0 ? 1u : 0u);
    EXPECT_EQ(fs::is_regular_file(installed_exe()), c.status == 0);
    // A full-UI install is no update: no launcher started.
    EXPECT_TRUE(launcher_pids(record).empty());
    if (c.status == 0 && !progress) std::printf("(the progress dialog passed unseen)\n");
    uninstall_all();
  }
}

// The package's helper that waits, on an update, for the launcher that
// handed over: it waits while a process runs the named launcher and for
// nothing else, whatever rights the file grants.
class PackageHelper : public Sandbox {};

TEST_F(PackageHelper, WaitsWhileTheNamedLauncherRunsAndOnlyThen) {
  // The helper as the package carries it (the Binary table).
  MSIHANDLE db = 0;
  ASSERT_EQ(::MsiOpenDatabaseW(kCurrent.c_str(), reinterpret_cast<LPCWSTR>(MSIDBOPEN_READONLY), &db),
            static_cast<UINT>(ERROR_SUCCESS));
  MSIHANDLE view = 0;
  ASSERT_EQ(
      ::MsiDatabaseOpenViewW(db, L"SELECT `Data` FROM `Binary` WHERE `Name` = 'WaitForLauncher'", &view),
      static_cast<UINT>(ERROR_SUCCESS));
  ::MsiViewExecute(view, 0);
  MSIHANDLE row = 0;
  std::string helper_image;
  if (::MsiViewFetch(view, &row) == ERROR_SUCCESS) {
    char chunk[65536];
    DWORD size = sizeof chunk;
    while (::MsiRecordReadStream(row, 1, chunk, &size) == ERROR_SUCCESS && size > 0) {
      helper_image.append(chunk, size);
      size = sizeof chunk;
    }
    ::MsiCloseHandle(row);
  }
  ::MsiCloseHandle(view);
  ::MsiCloseHandle(db);
  ASSERT_TRUE(helper_image.starts_with("MZ"));
  const fs::path helper = root / "wait-for-launcher.exe";
  write_file(helper, helper_image);

  // A launcher stand-in: any program, started suspended, so it runs until ended.
  const fs::path named = root / "Harrowmere" / "harrowmere-launcher.exe";
  const fs::path elsewhere = root / "Elsewhere" / "harrowmere-launcher.exe";
  for (const fs::path& p : {named, elsewhere}) {
    fs::create_directories(p.parent_path());
    fs::copy_file(helper, p);
  }
  auto start = [](const fs::path& exe, const std::wstring& args, DWORD flags) {
    std::wstring line = L"\"" + exe.wstring() + L"\" " + args;
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    EXPECT_TRUE(::CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, FALSE, flags, nullptr, nullptr,
                                 &si, &pi));
    ::CloseHandle(pi.hThread);
    return pi.hProcess;
  };
  struct Case {
    const char* name;
    const fs::path* running;  // the stand-in's image, or none
    bool waits;
  };
  const Case cases[] = {
      {"no launcher running", nullptr, false},
      {"a launcher of another folder running", &elsewhere, false},
      {"the named launcher running", &named, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HANDLE stand_in = c.running ? start(*c.running, L"", CREATE_SUSPENDED) : nullptr;
    HANDLE wait = start(helper, L"\"" + named.wstring() + L"\"", 0);
    if (c.waits) {
      EXPECT_EQ(::WaitForSingleObject(wait, 3000), static_cast<DWORD>(WAIT_TIMEOUT));
      ::TerminateProcess(stand_in, 0);
    }
    EXPECT_EQ(::WaitForSingleObject(wait, 10000), static_cast<DWORD>(WAIT_OBJECT_0));
    if (stand_in) {
      ::TerminateProcess(stand_in, 0);
      ::WaitForSingleObject(stand_in, 10000);
      ::CloseHandle(stand_in);
    }
    ::TerminateProcess(wait, 1);
    ::CloseHandle(wait);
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
