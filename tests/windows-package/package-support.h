#pragma once
// What the package tests share: Wine's installer run as a player runs it, the
// machine's installed programs, the test runtime registered for the machine,
// and a fixture that leaves the machine as it found it.
#include <windows.h>
// After windows.h: the shell's known folders.
#include <shlobj.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "desktop-shell.h"
#include "page-driver.h"
#include "support.h"

namespace hm::test {

using namespace std::chrono_literals;

inline constexpr const wchar_t* kRuntimeGuid = L"{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
inline constexpr const wchar_t* kUninstallKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
// ERROR_INSTALL_FAILURE: what msiexec answers when a launch condition refuses.
inline constexpr DWORD kInstallFailure = 1603;
inline constexpr auto kWait = 60s;
// The page the tests play in every launcher.
inline const std::string kLoad = "page";

fs::path known_folder(REFKNOWNFOLDERID id);
fs::path install_folder();  // Program Files\Harrowmere
fs::path installed_exe();
fs::path msiexec();
std::string registry_text(HKEY hive, const std::wstring& key, const wchar_t* name);
// The launcher's entries among the machine's installed programs (product codes).
std::vector<std::wstring> installed_products();
std::string product_info(const std::wstring& code, const wchar_t* property);
std::string file_version(const fs::path& exe);
// The working folder of a running process (read from its process parameters).
std::optional<fs::path> working_folder(DWORD pid);
std::vector<fs::path> start_menu_shortcuts();
fs::path shortcut_target(const fs::path& lnk);

struct InstallerRun {
  std::optional<DWORD> status;  // nullopt: did not end in time
  std::string message;          // what a message box of the installer said (it is answered OK)
};
// Runs Wine's msiexec.exe with `args` (already quoted) and waits for it.
InstallerRun run_msiexec(const std::vector<std::string>& args);
std::optional<DWORD> install(const fs::path& package);  // /i PACKAGE /passive /promptrestart
void uninstall_all();
void set_machine_value(const std::wstring& key, const wchar_t* name, const std::wstring& value);
void remove_machine_runtime();

// A machine with the test runtime registered and no launcher installed; what
// a test installs and starts is gone again afterwards.
class Package : public Sandbox {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Every launcher the installer started, asked to close through its page.
  void end_launchers();
  // The launcher started since `before` (a process not seen then), and the
  // arguments its page was given.
  std::optional<std::vector<std::string>> relaunched_arguments(const std::vector<DWORD>& before);
  // The process found by the last relaunched_arguments (0: none).
  DWORD relaunched = 0;

  fs::path record;

 private:
  std::vector<DWORD> ended_;
  // The launchers run elevated (under Wine every process does) and reach the
  // player's folders through the desktop shell's account; none runs under Wine.
  std::unique_ptr<DesktopShell> shell_;
};

}  // namespace hm::test
