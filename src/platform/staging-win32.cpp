#include <windows.h>
// sddl.h needs the types of windows.h.
#include <sddl.h>
// bcrypt.h too.
#include <bcrypt.h>

#include <string>

#include "platform/platform.h"
#include "platform/staging.h"
#include "platform/win32-paths.h"

namespace hm::platform {

namespace fs = std::filesystem;

namespace {

// The current user's SID as text: the installer runs as this user (elevated)
// and must read the package; nobody else needs it.
std::wstring current_user_sid() {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return L"AU";
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::string buffer(size, '\0');
  std::wstring text = L"AU";
  if (size > 0 && ::GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
    wchar_t* sid = nullptr;
    if (::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &sid)) {
      text = sid;
      ::LocalFree(sid);
    }
  }
  ::CloseHandle(token);
  return text;
}

std::wstring random_hex() {
  unsigned char r[8] = {};
  ::BCryptGenRandom(nullptr, r, sizeof r, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  std::wstring out;
  for (unsigned char c : r) {
    out += L"0123456789abcdef"[c >> 4];
    out += L"0123456789abcdef"[c & 15];
  }
  return out;
}

}  // namespace

Result<fs::path> create_staging_folder(std::string_view prefix) {
  wchar_t temp[MAX_PATH + 1];
  const DWORD n = ::GetTempPathW(MAX_PATH + 1, temp);
  if (n == 0 || n > MAX_PATH) return err("failed to create temporary directory");
  // Protected ("P"): nothing inherited from the player's temporary folder.
  // SYSTEM and Administrators have full control; the user may read and run.
  const std::wstring sddl = L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;GRGX;;;" + current_user_sid() + L")";
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor,
                                                              nullptr)) {
    return err("failed to create temporary directory");
  }
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
  Result<fs::path> made = err("failed to create temporary directory");
  for (int attempt = 0; attempt < 16; ++attempt) {
    const fs::path folder = fs::path(temp) / (path_from_text(prefix).native() + random_hex());
    // CreateDirectoryW fails for a folder that exists: never reuse one.
    if (::CreateDirectoryW(extended_path(folder).c_str(), &attributes)) {
      made = folder;
      break;
    }
    if (::GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  ::LocalFree(descriptor);
  return made;
}

HeldFile::~HeldFile() {
  if (handle_ != -1) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

HeldFile& HeldFile::operator=(HeldFile&& other) noexcept {
  if (this != &other) {
    if (handle_ != -1) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
    handle_ = other.handle_;
    other.handle_ = -1;
  }
  return *this;
}

Result<HeldFile> stage_file(const fs::path& p, std::string_view bytes, bool) {
  if (auto ec = create_folders(p.parent_path())) return err(error_text(ec));
  if (auto ec = write_new_file(p, bytes, true)) return err(error_text(ec));
  // Held for reading only; other openers may read (the installer) but not
  // write, rename or delete it.
  HANDLE h = ::CreateFileW(extended_path(p).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return err(error_text(last_error()));
  HeldFile held;
  held.handle_ = reinterpret_cast<std::intptr_t>(h);
  // Between the write and the hold the file was open to change by whoever
  // may write the folder: what is held must still be what was verified.
  std::string read_back;
  read_back.reserve(bytes.size());
  char buffer[65536];
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(h, buffer, sizeof buffer, &got, nullptr)) return err(error_text(last_error()));
    if (got == 0) break;
    read_back.append(buffer, got);
    if (read_back.size() > bytes.size()) break;
  }
  if (read_back != bytes) return err("The update file changed after it was verified:\n  " + path_to_text(p));
  return held;
}

}  // namespace hm::platform
