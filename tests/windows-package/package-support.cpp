#include "package-support.h"

// After windows.h (package-support.h): the installer's API, the shell's links
// and the native process information.
#include <msi.h>
#include <objbase.h>
#include <winternl.h>

#include <algorithm>
#include <cstring>

#include "base/utf16.h"
#include "platform/platform.h"
#include "updater/installer-command.h"

namespace hm::test {

using utf16::narrow_lossy;
using utf16::widen;

namespace {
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

}  // namespace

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
        registry_text(HKEY_LOCAL_MACHINE, entry, L"Publisher") == "Harrowmere")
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

std::optional<fs::path> working_folder(DWORD pid) {
  HANDLE process = ::OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, pid);
  if (!process) return std::nullopt;
  std::optional<fs::path> folder;
  PROCESS_BASIC_INFORMATION basic{};
  PEB peb{};
  RTL_USER_PROCESS_PARAMETERS parameters{};
  // CurrentDirectory.DosPath lies in the parameters' reserved part: after
  // four ULONGs and five handles and flags (0x38 in a 64-bit process).
  UNICODE_STRING dos_path{};
  auto read = [&](const void* from, void* to, SIZE_T size) {
    SIZE_T got = 0;
    return ::ReadProcessMemory(process, from, to, size, &got) && got == size;
  };
  if (::NtQueryInformationProcess(process, ProcessBasicInformation, &basic, sizeof basic, nullptr) == 0 &&
      read(basic.PebBaseAddress, &peb, sizeof peb) &&
      read(peb.ProcessParameters, &parameters, sizeof parameters)) {
    std::memcpy(&dos_path, reinterpret_cast<const unsigned char*>(&parameters) + 0x38, sizeof dos_path);
    std::wstring text(dos_path.Length / sizeof(wchar_t), L'\0');
    if (read(dos_path.Buffer, text.data(), dos_path.Length)) folder = fs::path(text);
  }
  ::CloseHandle(process);
  return folder;
}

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

void Package::SetUp() {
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
  shell_ = std::make_unique<DesktopShell>(HM_FAKE_SHELL);
  ASSERT_TRUE(shell_->ready()) << "the stand-in desktop shell did not become the shell window";
}
void Package::TearDown() {
  end_launchers();
  uninstall_all();
  remove_machine_runtime();
  shell_.reset();
  ::CoUninitialize();
  Sandbox::TearDown();
}

void Package::end_launchers() {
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

std::optional<std::vector<std::string>> Package::relaunched_arguments(const std::vector<DWORD>& before) {
  DWORD pid = 0;
  wait_until(
      [&] {
        for (DWORD p : launcher_pids(record)) {
          if (std::find(before.begin(), before.end(), p) == before.end()) pid = p;
        }
        return pid != 0;
      },
      kWait);
  relaunched = pid;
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

}  // namespace hm::test
