// Compile-time checks of the WebView2 declarations: every method's whole type
// against the ABI table (generated from wv2-abi.tsv at build time), and the
// runtime's environment-creation export. A wrong type fails the build.
#include <type_traits>

#include "shell/wv2-abi-checks.h"
#include "shell/wv2-runtime.h"

namespace hm::wv2 {

// CreateWebViewEnvironmentWithOptionsInternal(bool, int runtimeType,
// PCWSTR userDataFolder, IUnknown* options, completed handler).
static_assert(
    std::is_same_v<CreateEnvironmentFn,
                   HRESULT(STDMETHODCALLTYPE*)(bool, int, PCWSTR, IUnknown*,
                                               ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*)>,
    "the environment-creation export's signature");

}  // namespace hm::wv2
