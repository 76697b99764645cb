#include <windows.h>
// sddl.h needs the types of windows.h.
#include <sddl.h>
// bcrypt.h too.
#include <bcrypt.h>

#include <optional>
#include <string>

#include "platform/platform.h"
#include "platform/staging.h"
#include "platform/win32-paths.h"

namespace hm::platform {

namespace fs = std::filesystem;

namespace {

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

// The file or folder as the system names it once opened: links and
// junctions resolved, the extended-length form.
std::wstring final_path(HANDLE h) {
  std::wstring buffer(512, L'\0');
  for (;;) {
    const DWORD n = ::GetFinalPathNameByHandleW(h, buffer.data(), static_cast<DWORD>(buffer.size()),
                                                FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) return {};
    if (n < buffer.size()) {
      buffer.resize(n);
      return buffer;
    }
    buffer.resize(n + 1);
  }
}

bool same_path(std::wstring a, std::wstring b) {
  while (a.ends_with(L'\\')) a.pop_back();
  while (b.ends_with(L'\\')) b.pop_back();
  return ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()),
                                TRUE) == CSTR_EQUAL;
}

// The first existing component of `p`, from its drive down, that is a link
// or a junction (reparse point); GetFileAttributesW does not follow the last
// component of what it is asked about.
std::optional<fs::path> link_on_the_way(const fs::path& p) {
  fs::path at = p.root_path();
  for (const fs::path& part : p.relative_path()) {
    at /= part;
    const DWORD attributes = ::GetFileAttributesW(extended_path(at).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return std::nullopt;
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return at;
  }
  return std::nullopt;
}

std::string link_text(const fs::path& p) {
  return "A link or junction stands on the way to the update file:\n  " + path_to_text(p);
}

// Opens `p` (a folder when `folder`) without following a link at its end,
// for reading: others may read it (and add to a folder) but neither write the
// file nor rename or delete either. It must be no link, and the system must
// name it `p`.
Result<HANDLE> open_held(const fs::path& p, bool folder) {
  HANDLE h =
      ::CreateFileW(extended_path(p).c_str(), GENERIC_READ,
                    folder ? FILE_SHARE_READ | FILE_SHARE_WRITE : FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                    FILE_FLAG_OPEN_REPARSE_POINT | (folder ? FILE_FLAG_BACKUP_SEMANTICS : 0), nullptr);
  if (h == INVALID_HANDLE_VALUE) return err(error_text(last_error()));
  BY_HANDLE_FILE_INFORMATION info{};
  const bool read = ::GetFileInformationByHandle(h, &info);
  const bool is_folder = read && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
  if (!read || (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) || is_folder != folder ||
      !same_path(final_path(h), extended_path(p))) {
    ::CloseHandle(h);
    return err(link_text(p));
  }
  return h;
}

}  // namespace

Result<fs::path> create_staging_folder(std::string_view prefix) {
  // The system's own temporary folder, which only administrators and the
  // system may change; the player's TMP and TEMP name a folder of theirs.
  wchar_t windows[MAX_PATH + 1];
  const UINT n = ::GetSystemWindowsDirectoryW(windows, MAX_PATH + 1);
  if (n == 0 || n > MAX_PATH) return err("failed to create temporary directory");
  const fs::path base = fs::path(std::wstring(windows, n)) / L"Temp";
  if (auto link = link_on_the_way(base))
    return err("failed to create temporary directory: " + link_text(*link));
  // Protected ("P"): nothing inherited from the folder around it. SYSTEM
  // and Administrators have full control; the user may read and run.
  // The installer runs as this user (elevated) and must read the package;
  // nobody else needs it. Without a readable token: authenticated users.
  std::wstring user = process_user_sid();
  if (user.empty()) user = L"AU";
  const std::wstring sddl = L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;GRGX;;;" + user + L")";
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor,
                                                              nullptr)) {
    return err("failed to create temporary directory");
  }
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
  Result<fs::path> made = err("failed to create temporary directory");
  for (int attempt = 0; attempt < 16; ++attempt) {
    const fs::path folder = base / (path_from_text(prefix).native() + random_hex());
    // CreateDirectoryW fails for a folder that exists: never reuse one.
    if (::CreateDirectoryW(extended_path(folder).c_str(), &attributes)) {
      made = folder;
      break;
    }
    if (::GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  ::LocalFree(descriptor);
  if (!made) return made;
  // What was made must be where it was asked for.
  auto held = open_held(*made, true);
  if (!held) return err("failed to create temporary directory: " + held.error());
  ::CloseHandle(*held);
  return made;
}

HeldFile::~HeldFile() {
  for (std::intptr_t h : handles_) ::CloseHandle(reinterpret_cast<HANDLE>(h));
}

HeldFile& HeldFile::operator=(HeldFile&& other) noexcept {
  if (this != &other) {
    for (std::intptr_t h : handles_) ::CloseHandle(reinterpret_cast<HANDLE>(h));
    handles_ = std::move(other.handles_);
    other.handles_.clear();
  }
  return *this;
}

// The handles stay open; the system closes them when the process ends.
void HeldFile::hold_until_exit() { handles_.clear(); }

Result<HeldFile> stage_file(const fs::path& folder, const fs::path& relative, std::string_view bytes, bool) {
  HeldFile held;
  auto hold = [&](const fs::path& p, bool is_folder) -> Result<void> {
    auto h = open_held(p, is_folder);
    if (!h) return h.take_error();
    held.handles_.push_back(reinterpret_cast<std::intptr_t>(*h));
    return {};
  };
  // The staging folder and every folder down to the file, held before
  // anything is written in them: nobody renames them away meanwhile.
  if (auto ok = hold(folder, true); !ok) return ok.take_error();
  fs::path at = folder;
  for (const fs::path& part : relative.parent_path()) {
    at /= part;
    if (auto ec = create_folders(at)) return err(error_text(ec));
    if (auto ok = hold(at, true); !ok) return ok.take_error();
  }
  const fs::path p = folder / relative;
  if (auto ec = write_new_file(p, bytes, true)) return err(error_text(ec));
  // Held for reading only; other openers may read (the installer) but not
  // write, rename or delete it.
  if (auto ok = hold(p, false); !ok) return ok.take_error();
  const HANDLE h = reinterpret_cast<HANDLE>(held.handles_.back());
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
