#pragma once
// Finding the installed WebView2 runtime without the vendor's loader library:
// a fixed-version folder named by WEBVIEW2_BROWSER_EXECUTABLE_FOLDER, else the
// runtime the updater registered (machine-wide, then per-user); then its
// library and the export that creates a web-view environment. An elevated
// launcher loads only the machine-wide runtime: the variable and the per-user
// registration are the player's own account's to change.
#include <windows.h>

#include <filesystem>
#include <string>

#include "base/result.h"
#include "shell/wv2-abi.h"

namespace hm::wv2 {

// The runtime builds the launcher's interfaces need (the third number of the
// runtime's version, which follows the SDK's build number).
inline constexpr int kMinimumBuild = 1150;

enum class RuntimeKind : int { installed = 0, fixed_folder = 1 };

struct Runtime {
  std::filesystem::path folder;   // the runtime's version folder
  std::filesystem::path library;  // <folder>\EBWebView\x64\EmbeddedBrowserWebView.dll
  RuntimeKind kind = RuntimeKind::installed;
  std::string version;  // empty when a fixed folder's name gives none
};

// `exe_folder`: where a relative WEBVIEW2_BROWSER_EXECUTABLE_FOLDER starts.
// `elevated`: only the registration in HKLM counts. Fails with a text that
// names what is missing.
Result<Runtime> find_runtime(const std::filesystem::path& exe_folder, bool elevated);
// The same, elevated as the process token says.
Result<Runtime> find_runtime(const std::filesystem::path& exe_folder);

using CreateEnvironmentFn = HRESULT(STDMETHODCALLTYPE*)(
    bool, int, PCWSTR, IUnknown*, ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);

// Loads the runtime's library (kept loaded for the process's life) and finds
// its environment-creation export.
Result<CreateEnvironmentFn> load_runtime(const Runtime& runtime);

// Removes every WEBVIEW2_* variable from this process's environment. The
// runtime reads its options from them (browser arguments such as a debugging
// port, among others); in an elevated launcher they are the player's account's
// to set, like everything else it inherits.
void remove_runtime_variables();

// "131.0.2903.146" -> 2903; -1 when the text is no four-part version.
int version_build(std::string_view version);

}  // namespace hm::wv2
