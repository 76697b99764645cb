#include <windows.h>
// windows.h first: the shell headers need its types.
#include <knownfolders.h>
#include <shlobj.h>

#include "platform/desktop-user.h"
#include "platform/elevation.h"
#include "platform/win32-desktop-user.h"

namespace hm::platform {

namespace {

// How many scopes this thread has open; only the outermost impersonates.
thread_local int t_depth = 0;

}  // namespace

HANDLE desktop_user_token() {
  DWORD pid = 0;
  if (HWND shell = ::GetShellWindow()) ::GetWindowThreadProcessId(shell, &pid);
  if (pid == 0) return nullptr;
  HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (process == nullptr) return nullptr;
  HANDLE token = nullptr;
  HANDLE impersonation = nullptr;
  if (::OpenProcessToken(process, TOKEN_QUERY | TOKEN_DUPLICATE | TOKEN_IMPERSONATE, &token)) {
    if (!::DuplicateTokenEx(token, TOKEN_QUERY | TOKEN_IMPERSONATE, nullptr, SecurityImpersonation,
                            TokenImpersonation, &impersonation)) {
      impersonation = nullptr;
    }
    ::CloseHandle(token);
  }
  ::CloseHandle(process);
  return impersonation;
}

std::optional<std::filesystem::path> desktop_user_local_app_data() {
  HANDLE token = desktop_user_token();
  if (token == nullptr) return std::nullopt;
  PWSTR folder = nullptr;
  const HRESULT hr = ::SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, token, &folder);
  std::optional<std::filesystem::path> result;
  if (SUCCEEDED(hr) && folder) result = std::filesystem::path(folder);
  ::CoTaskMemFree(folder);
  ::CloseHandle(token);
  return result;
}

AsDesktopUser::AsDesktopUser() {
  if (t_depth > 0 || !process_elevated()) {
    ++t_depth;
    return;
  }
  HANDLE token = desktop_user_token();
  const bool impersonating = token != nullptr && ::SetThreadToken(nullptr, token);
  if (token) ::CloseHandle(token);
  if (!impersonating) {
    state_ = State::failed;
    return;
  }
  state_ = State::impersonating;
  ++t_depth;
}

AsDesktopUser::~AsDesktopUser() {
  if (state_ == State::failed) return;
  --t_depth;
  if (state_ == State::impersonating) ::SetThreadToken(nullptr, nullptr);
}

bool desktop_user_reachable() {
  if (!process_elevated()) return true;
  HANDLE token = desktop_user_token();
  if (token == nullptr) return false;
  ::CloseHandle(token);
  return true;
}

}  // namespace hm::platform
