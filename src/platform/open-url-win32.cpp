#include <windows.h>
// shellapi.h needs the types of windows.h.
#include <shellapi.h>

#include <string>

#include "open-url.h"
#include "utf16.h"

namespace hm::platform {

namespace {

using utf16::widen;

}  // namespace

Result<void> open_url(std::string_view url) {
  const std::wstring wide = widen(url);
  // ShellExecuteW answers a value above 32 on success, an error code otherwise.
  const auto result = reinterpret_cast<INT_PTR>(
      ::ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  if (result <= 32)
    return err("Could not open the address (ShellExecute error " + std::to_string(result) + ").");
  return {};
}

}  // namespace hm::platform
