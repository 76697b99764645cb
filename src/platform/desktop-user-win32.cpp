/*
 * Lets an elevated process act for a while as the user whose shell owns the desktop, and grants
 * that user rights to a folder. The token is taken from the shell window's process; AsDesktopUser
 * puts it on the current thread, and nested scopes share a depth count kept per thread. Without
 * elevation the scopes only count, and the check and the grant succeed at once. A scope must end
 * on the thread it began on, and its user must ask ok() first: a failed one leaves the thread's
 * rights as they were.
 */
#include <windows.h>
// windows.h first: the shell headers need its types.
#include <aclapi.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <vector>

#include "platform/desktop-user.h"
#include "platform/elevation.h"
#include "platform/win32-desktop-user.h"
#include "platform/win32-paths.h"

namespace hm::platform {

namespace {

// How many scopes this thread has open; only the outermost impersonates.
thread_local int t_depth = 0;

}  // namespace

// The caller closes the returned handle. Null means that there is no shell window, or that its
// process or token could not be opened or duplicated.
HANDLE desktop_user_token() {
  DWORD pid = 0;
  if (HWND shell = ::GetShellWindow()) ::GetWindowThreadProcessId(shell, &pid);
  if (pid == 0) return nullptr;
  HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (process == nullptr) return nullptr;
  HANDLE token = nullptr;
  HANDLE impersonation = nullptr;
  if (::OpenProcessToken(process, TOKEN_QUERY | TOKEN_DUPLICATE | TOKEN_IMPERSONATE, &token)) {
    // A process carries a primary token, but SetThreadToken takes only an impersonation token,
    // hence the duplicate.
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
  // With the token the shell answers for the desktop user, who may be another account than the
  // elevated one.
  const HRESULT hr = ::SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, token, &folder);
  std::optional<std::filesystem::path> result;
  if (SUCCEEDED(hr) && folder) result = std::filesystem::path(folder);
  ::CoTaskMemFree(folder);
  ::CloseHandle(token);
  return result;
}

AsDesktopUser::AsDesktopUser() {
  // Outer and inner scope take the depth 0, 1, 2; the inner one's end brings it back to 1 and
  // leaves the token on the thread, and the outer one's end removes it.
  if (t_depth > 0 || !process_elevated()) {
    ++t_depth;
    return;
  }
  HANDLE token = desktop_user_token();
  const bool impersonating = token != nullptr && ::SetThreadToken(nullptr, token);
  // The thread keeps its own reference to the token, so this handle is no longer needed.
  if (token) ::CloseHandle(token);
  // A failed scope is not counted, so its destructor must return before the decrement.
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

namespace {

std::error_code win_error(DWORD code) { return {static_cast<int>(code), std::system_category()}; }

// Whether the desktop user may already add files and folders to `folder`.
bool desktop_user_can_write(const std::filesystem::path& folder) {
  AsDesktopUser as_player;
  if (!as_player.ok()) return false;
  // The open itself is the test: Windows checks both rights against the thread's token, and
  // nothing is written. A missing folder also answers false; the grant then meets the same error
  // and reports it.
  HANDLE h = ::CreateFileW(extended_path(folder).c_str(), FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  ::CloseHandle(h);
  return true;
}

}  // namespace

std::error_code grant_desktop_user_modify(const std::filesystem::path& folder) {
  if (!process_elevated()) return {};
  // The helper's scope has ended by the time it returns, so the steps below run with the elevated
  // rights again. Inside a caller's own AsDesktopUser scope they would still run as the player.
  if (desktop_user_can_write(folder)) return {};
  HANDLE token = desktop_user_token();
  if (!token) return win_error(ERROR_NO_TOKEN);
  // A SID varies in length, so the first call only asks for the size; if that stays 0, the second
  // call is skipped.
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> user(size);
  const bool have_user = size && ::GetTokenInformation(token, TokenUser, user.data(), size, &size);
  // Read before CloseHandle, which may overwrite the thread's last error.
  const std::error_code token_error = have_user ? std::error_code() : last_error();
  ::CloseHandle(token);
  if (!have_user) return token_error;

  // The attribute check and the change of rights use this one handle, so the folder checked is the
  // folder changed, even if its name is given to another meanwhile.
  HANDLE h = ::CreateFileW(extended_path(folder).c_str(), READ_CONTROL | WRITE_DAC,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return last_error();
  std::error_code result;
  BY_HANDLE_FILE_INFORMATION info{};
  // Points into `descriptor`, which must therefore live until the entries have been merged.
  PACL old_dacl = nullptr;
  PACL new_dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!::GetFileInformationByHandle(h, &info)) {
    result = last_error();
  } else if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
             !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    result = win_error(ERROR_DIRECTORY);
  } else if (DWORD e = ::GetSecurityInfo(h, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                         &old_dacl, nullptr, &descriptor)) {
    result = win_error(e);
  } else {
    EXPLICIT_ACCESS_W access{};
    access.grfAccessPermissions = FILE_GENERIC_READ | FILE_GENERIC_WRITE | FILE_GENERIC_EXECUTE | DELETE;
    // Merged with the entries already there, so other accounts keep their access.
    access.grfAccessMode = GRANT_ACCESS;
    access.grfInheritance = SUB_CONTAINERS_AND_OBJECTS_INHERIT;
    access.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    access.Trustee.TrusteeType = TRUSTEE_IS_USER;
    // With TRUSTEE_IS_SID this field carries a SID pointer, not a name. It points into `user`,
    // which must outlive the merge.
    access.Trustee.ptstrName = static_cast<LPWSTR>(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid);
    if (DWORD e = ::SetEntriesInAclW(1, &access, old_dacl, &new_dacl)) {
      result = win_error(e);
    } else if (DWORD e2 = ::SetSecurityInfo(h, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                            new_dacl, nullptr)) {
      result = win_error(e2);
    }
  }
  if (new_dacl) ::LocalFree(new_dacl);
  if (descriptor) ::LocalFree(descriptor);
  ::CloseHandle(h);
  return result;
}

}  // namespace hm::platform
