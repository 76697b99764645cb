#include <windows.h>
// shellapi.h needs the types of windows.h.
#include <shellapi.h>

#include <string>
#include <thread>

#include "base/utf16.h"
#include "platform/elevation.h"
#include "platform/open-url.h"
#include "platform/platform.h"

namespace hm::platform {

namespace {

using utf16::widen;

// The address with what would end or split it on a command line (spaces,
// quotes, control characters) percent-encoded.
std::string encoded_for_command_line(std::string_view url) {
  std::string out;
  for (unsigned char c : url) {
    if (c <= 0x20 || c == '"' || c == 0x7F) {
      static constexpr char kHex[] = "0123456789ABCDEF";
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// An elevated launcher would start the player's browser as administrator:
// the desktop shell's process starts the system's rundll32 instead, which
// hands the address to the shell's "open" with the player's own rights.
Result<void> open_as_desktop_user(std::string_view url) {
  auto system = system_folder();
  if (!system) return err("Could not open the address: the system folder is unknown.");
  ProcessSpec process;
  process.program = *system / "rundll32.exe";
  process.args = {"shell32.dll,ShellExec_RunDLL", encoded_for_command_line(url)};
  process.as_desktop_user = true;
  auto started = start_process(process);
  if (!started) return err("Could not open the address: " + started.error() + ".");
  return {};
}

}  // namespace

Result<void> open_url(std::string_view url) {
  if (process_elevated()) return open_as_desktop_user(url);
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
