#include <windows.h>
// shellapi.h needs the types of windows.h.
#include <shellapi.h>

#include <string>
#include <thread>

#include "base/utf16.h"
#include "platform/open-url.h"

namespace hm::platform {

namespace {

using utf16::widen;

}  // namespace

Result<void> open_url(std::string_view url) {
  const std::wstring wide = widen(url);
  // The shell may hand the address to handlers that are COM objects, so it is
  // opened on a thread of its own with COM started, whatever the caller's
  // thread has (the window's, a task's, the harness's).
  BOOL opened = FALSE;
  DWORD error = 0;
  std::thread([&] {
    const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    info.lpVerb = L"open";
    info.lpFile = wide.c_str();
    info.nShow = SW_SHOWNORMAL;
    opened = ::ShellExecuteExW(&info);
    if (!opened) error = ::GetLastError();
    if (SUCCEEDED(com)) ::CoUninitialize();
  }).join();
  if (!opened) return err("Could not open the address (ShellExecute error " + std::to_string(error) + ").");
  return {};
}

}  // namespace hm::platform
