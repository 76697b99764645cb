#include "shell/wv2-runtime.h"

#include <array>
#include <charconv>
#include <cwchar>
#include <optional>
#include <system_error>
#include <vector>

#include "base/utf16.h"
#include "platform/elevation.h"
#include "platform/platform.h"

namespace hm::wv2 {

namespace {

namespace fs = std::filesystem;
using utf16::narrow_lossy;

// The stable channel's client ID in the runtime's updater.
constexpr const wchar_t* kClientState =
    L"Software\\Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
constexpr const wchar_t* kClients =
    L"Software\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
constexpr const char* kExport = "CreateWebViewEnvironmentWithOptionsInternal";

std::string text(const fs::path& p) { return platform::path_to_text(p); }

// The x64 part is fixed, so the library found here suits only an x64 process.
fs::path library_in(const fs::path& folder) {
  return folder / L"EBWebView" / L"x64" / L"EmbeddedBrowserWebView.dll";
}

// The updater is a 32-bit program: its keys live in the 32-bit view.
std::optional<std::wstring> read_string(HKEY hive, const wchar_t* key, const wchar_t* value) {
  HKEY opened = nullptr;
  if (::RegOpenKeyExW(hive, key, 0, KEY_QUERY_VALUE | KEY_WOW64_32KEY, &opened) != ERROR_SUCCESS)
    return std::nullopt;
  DWORD type = 0;
  DWORD bytes = 0;
  std::optional<std::wstring> result;
  // The first query fetches only type and size. A value of another type, REG_EXPAND_SZ included,
  // counts as absent.
  if (::RegQueryValueExW(opened, value, nullptr, &type, nullptr, &bytes) == ERROR_SUCCESS && type == REG_SZ) {
    // Registry strings need not end in a null, so there is room for one more. "1.2" stored without
    // one is 6 bytes and gets 4 characters, the last staying null.
    std::wstring s(bytes / sizeof(wchar_t) + 1, L'\0');
    if (::RegQueryValueExW(opened, value, nullptr, nullptr, reinterpret_cast<BYTE*>(s.data()), &bytes) ==
        ERROR_SUCCESS) {
      // Cuts at the first null, so stored terminators do not end up in the text, where they would
      // spoil comparisons and paths.
      s.resize(::wcsnlen(s.c_str(), s.size()));
      result = std::move(s);
    }
  }
  ::RegCloseKey(opened);
  return result;
}

Result<Runtime> check_build(Runtime r, const std::string& where) {
  const int build = version_build(r.version);
  // An empty version skips the check. A version that does not parse has build -1 and is refused as
  // too old.
  if (!r.version.empty() && build < kMinimumBuild) {
    return err("the WebView2 runtime " + where + " is version " + r.version + "; the launcher needs build " +
               std::to_string(kMinimumBuild) + " or later:\n  " + text(r.folder));
  }
  // With the error code, a path that cannot be examined counts as a missing library instead of
  // throwing.
  std::error_code ec;
  if (!fs::is_regular_file(r.library, ec)) {
    return err("the WebView2 runtime " + where + " has no EmbeddedBrowserWebView.dll:\n  " + text(r.library));
  }
  return r;
}

// The runtime the updater registered in `hive`: the installed version (`pv`
// under Clients, missing, empty or 0.0.0.0 when none) in the folder named by
// `EBWebView` under ClientState, or else by `location` under Clients joined
// with the version.
std::optional<Runtime> registered(HKEY hive) {
  const auto pv = read_string(hive, kClients, L"pv");
  if (!pv || pv->empty() || *pv == L"0.0.0.0") return std::nullopt;
  Runtime r;
  r.version = narrow_lossy(*pv);
  // EBWebView already names the version folder, while location names its parent: with pv
  // "131.0.2903.146" that folder name is appended.
  if (const auto folder = read_string(hive, kClientState, L"EBWebView"); folder && !folder->empty()) {
    r.folder = fs::path(*folder);
  } else if (const auto location = read_string(hive, kClients, L"location"); location && !location->empty()) {
    r.folder = fs::path(*location) / *pv;
  } else {
    // A version without a folder counts as no registration, so find_runtime goes on to its next
    // case.
    return std::nullopt;
  }
  r.library = library_in(r.folder);
  return r;
}

}  // namespace

// Reads four numbers separated by dots and returns the third. For "131.0.2903.146" the position
// stops at 3, 5 and 10, each time on a dot, and finally at 14, the text's length. Trailing text,
// as in "131.0.2903.146 beta", a missing part or a number too large for int gives -1.
int version_build(std::string_view version) {
  std::array<int, 4> parts{};
  std::size_t at = 0;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const char* begin = version.data() + at;
    const char* end = version.data() + version.size();
    auto [next, ec] = std::from_chars(begin, end, parts[i]);
    if (ec != std::errc() || next == begin) return -1;
    at = static_cast<std::size_t>(next - version.data());
    if (i < 3) {
      if (at >= version.size() || version[at] != '.') return -1;
      ++at;
    }
  }
  return at == version.size() ? parts[2] : -1;
}

Result<Runtime> find_runtime(const fs::path& exe_folder, bool elevated) {
  // An elevated process ignores the variable even when it is set.
  if (auto fixed = platform::env_var("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER");
      !elevated && fixed && !fixed->empty()) {
    Runtime r;
    r.folder = platform::path_from_text(*fixed);
    // Made absolute from the launcher's folder, not the current directory; LoadLibraryExW needs a
    // full path for the search flags load_runtime uses.
    if (r.folder.is_relative()) r.folder = exe_folder / r.folder;
    r.library = library_in(r.folder);
    r.kind = RuntimeKind::fixed_folder;
    // A folder named for its version is checked; other names are the
    // player's own choice of runtime.
    const std::string name = narrow_lossy(r.folder.filename().wstring());
    // "131.0.2903.146" is kept as the version and must meet the minimum. A name such as "runtime"
    // gives -1, leaving the version empty, and only the library's presence is checked.
    if (version_build(name) >= 0) r.version = name;
    return check_build(std::move(r), "named by WEBVIEW2_BROWSER_EXECUTABLE_FOLDER");
  }
  // A machine-wide runtime that is too old or incomplete is reported as such, even if the user's
  // own registration would pass.
  if (auto machine = registered(HKEY_LOCAL_MACHINE)) {
    return check_build(std::move(*machine), "installed for this machine");
  }
  if (auto user = registered(HKEY_CURRENT_USER)) {
    // Elevated, the per-user runtime is looked up only to explain why it is not used.
    if (!elevated) return check_build(std::move(*user), "installed for this user");
    return err(
        "the WebView2 runtime is installed only for this user, and the launcher runs as administrator, "
        "which loads only a runtime installed for all users; install the Microsoft Edge WebView2 Runtime "
        "for all users (machine-wide):\n  " +
        text(user->folder));
  }
  if (elevated) {
    return err("the WebView2 runtime is not installed for all users (no runtime registered under HKLM\\" +
               narrow_lossy(kClients) + "); install the Microsoft Edge WebView2 Runtime");
  }
  return err(
      "the WebView2 runtime is not installed (no EBWebView folder registered under "
      "HKLM or HKCU\\" +
      narrow_lossy(kClientState) +
      ", and WEBVIEW2_BROWSER_EXECUTABLE_FOLDER is not set); install the Microsoft Edge WebView2 Runtime");
}

Result<Runtime> find_runtime(const fs::path& exe_folder) {
  return find_runtime(exe_folder, platform::process_elevated());
}

Result<CreateEnvironmentFn> load_runtime(const Runtime& runtime) {
  // Its own dependencies from its own folder and the system's, nowhere else.
  HMODULE module = ::LoadLibraryExW(runtime.library.c_str(), nullptr,
                                    LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (module == nullptr) {
    return err(
        "the WebView2 runtime's library cannot be loaded (" +
        platform::error_text(std::error_code(static_cast<int>(::GetLastError()), std::system_category())) +
        "):\n  " + text(runtime.library));
  }
  // GetProcAddress returns an untyped address, so nothing checks that CreateEnvironmentFn matches
  // the export's real signature; the two must be kept in step by hand. The pointer is valid only
  // while the module stays loaded, which is why the module is not freed.
  auto* fn =
      reinterpret_cast<CreateEnvironmentFn>(reinterpret_cast<void*>(::GetProcAddress(module, kExport)));
  if (fn == nullptr) {
    return err(std::string("the WebView2 runtime's library has no ") + kExport + ":\n  " +
               text(runtime.library));
  }
  return fn;
}

void remove_runtime_variables() {
  static constexpr std::wstring_view kPrefix = L"WEBVIEW2_";
  std::vector<std::wstring> names;
  if (wchar_t* env = ::GetEnvironmentStringsW()) {
    for (const wchar_t* e = env; *e; e += std::wcslen(e) + 1) {
      const std::wstring_view entry(e);
      // Entries such as "=C:=C:\dir" have no name before their first '='.
      const auto eq = entry.find(L'=', 1);
      const std::wstring_view name = entry.substr(0, eq);
      if (name.size() >= kPrefix.size() &&
          ::CompareStringOrdinal(name.data(), static_cast<int>(kPrefix.size()), kPrefix.data(),
                                 static_cast<int>(kPrefix.size()), TRUE) == CSTR_EQUAL) {
        names.emplace_back(name);
      }
    }
    ::FreeEnvironmentStringsW(env);
  }
  for (const std::wstring& name : names) ::SetEnvironmentVariableW(name.c_str(), nullptr);
}

}  // namespace hm::wv2
