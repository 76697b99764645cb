#include "platform/shell-open.h"

#include <windows.h>
// shellapi.h needs the types of windows.h.
#include <shellapi.h>

#include "base/utf16.h"
#include "platform/platform.h"

namespace hm::platform {
namespace {

std::wstring wide(const std::string& s) { return utf16::widen(s); }

}  // namespace

Result<void> shell_open(const std::string& program, const std::vector<std::string>& args) {
  std::string params;
  for (const auto& a : args) {
    if (!params.empty()) params.push_back(' ');
    params += a;
  }
  const auto file = wide(program);
  const auto parameters = wide(params);
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  info.lpVerb = L"open";
  info.lpFile = file.c_str();
  info.lpParameters = parameters.c_str();
  info.nShow = SW_SHOWNORMAL;
  if (!ShellExecuteExW(&info)) {
    const auto code = static_cast<int>(GetLastError());
    return err(std::string("Failed to start ")
                   .append(program)
                   .append(": ")
                   .append(error_text(std::error_code(code, std::system_category()))));
  }
  return {};
}

}  // namespace hm::platform
