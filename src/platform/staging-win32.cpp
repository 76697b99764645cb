#include <windows.h>
// sddl.h needs the types of windows.h.
#include <sddl.h>
// bcrypt.h too.
#include <bcrypt.h>

#include <optional>
#include <string>
#include <vector>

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

// Whether the handle `h`, opened without following a link at its end, holds
// what `p` names: no link or junction, a folder exactly when `folder`, with
// one name only when `one_name`, and named `p` by the system.
bool opened_as_itself(HANDLE h, const fs::path& p, bool folder, bool one_name) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(h, &info)) return false;
  const bool is_folder = info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
  return !(info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && is_folder == folder &&
         (!one_name || info.nNumberOfLinks == 1) && same_path(final_path(h), extended_path(p));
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
  if (!opened_as_itself(h, p, folder, false)) {
    ::CloseHandle(h);
    return err(link_text(p));
  }
  return h;
}

// The system's own temporary folder, which only administrators and the
// system may change; the player's TMP and TEMP name a folder of theirs.
std::optional<fs::path> system_temp() {
  wchar_t windows[MAX_PATH + 1];
  const UINT n = ::GetSystemWindowsDirectoryW(windows, MAX_PATH + 1);
  if (n == 0 || n > MAX_PATH) return std::nullopt;
  return fs::path(std::wstring(windows, n)) / L"Temp";
}

// Folders inside a staging folder: a zip package's own, never deeper than
// this in what a launcher makes.
constexpr int kDeepest = 32;

enum class Removal { Done, Busy, Left };

Removal busy_or_left(DWORD error) {
  return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION || error == ERROR_DIR_NOT_EMPTY
             ? Removal::Busy
             : Removal::Left;
}

// Opens `p` as itself to delete it, held against every other writer,
// renamer and deleter meanwhile. Done only for a plain folder or file (no
// link, junction or second name) that the system names `p`.
Removal open_to_remove(const fs::path& p, bool folder, HANDLE& out) {
  const HANDLE h =
      ::CreateFileW(extended_path(p).c_str(),
                    DELETE | FILE_READ_ATTRIBUTES | SYNCHRONIZE | (folder ? FILE_LIST_DIRECTORY : 0),
                    FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                    FILE_FLAG_OPEN_REPARSE_POINT | (folder ? FILE_FLAG_BACKUP_SEMANTICS : 0), nullptr);
  if (h == INVALID_HANDLE_VALUE) return busy_or_left(::GetLastError());
  if (!opened_as_itself(h, p, folder, !folder)) {
    ::CloseHandle(h);
    return Removal::Left;
  }
  out = h;
  return Removal::Done;
}

// Marks what `h` holds for deletion when its last handle closes.
Removal delete_held(HANDLE h) {
  FILE_DISPOSITION_INFO disposition{TRUE};
  if (::SetFileInformationByHandle(h, FileDispositionInfo, &disposition, sizeof disposition))
    return Removal::Done;
  return busy_or_left(::GetLastError());
}

struct Entry {
  std::wstring name;
  DWORD attributes;
};

// The entries of the held folder, read through its handle: a listing by
// path would open the folder again.
std::optional<std::vector<Entry>> entries_of(HANDLE folder) {
  std::vector<Entry> out;
  alignas(8) unsigned char buffer[16384];
  FILE_INFO_BY_HANDLE_CLASS kind = FileIdBothDirectoryRestartInfo;
  for (;;) {
    if (!::GetFileInformationByHandleEx(folder, kind, buffer, sizeof buffer)) {
      if (::GetLastError() == ERROR_NO_MORE_FILES) return out;
      return std::nullopt;
    }
    kind = FileIdBothDirectoryInfo;
    for (unsigned char* at = buffer;;) {
      const auto* info = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(at);
      std::wstring name(info->FileName, info->FileNameLength / sizeof(wchar_t));
      if (name != L"." && name != L"..") out.push_back({std::move(name), info->FileAttributes});
      if (info->NextEntryOffset == 0) break;
      at += info->NextEntryOffset;
    }
  }
}

// Opens, as itself, everything inside the held folder `folder` (named `p`),
// into `held`, each folder before what it holds. Left at the first thing that
// is not plain; Busy when something is open to another process.
Removal hold_contents(const fs::path& p, HANDLE folder, int depth, std::vector<HANDLE>& held) {
  const auto entries = entries_of(folder);
  if (!entries) return Removal::Left;
  Removal result = Removal::Done;
  for (const Entry& e : *entries) {
    // A launcher makes no links: a folder holding one is not its own.
    if (e.attributes & FILE_ATTRIBUTE_REPARSE_POINT) return Removal::Left;
    const bool is_folder = e.attributes & FILE_ATTRIBUTE_DIRECTORY;
    if (is_folder && depth >= kDeepest) return Removal::Left;
    const fs::path child = p / e.name;
    HANDLE h = nullptr;
    Removal r = open_to_remove(child, is_folder, h);
    if (r == Removal::Done) {
      held.push_back(h);
      if (is_folder) r = hold_contents(child, h, depth + 1, held);
    }
    if (r == Removal::Left) return r;
    if (r == Removal::Busy) result = Removal::Busy;
  }
  return result;
}

// Removes the staging folder `p`: nothing at all unless everything in it is
// plain and free, then deepest first, each through its own handle.
Removal remove_folder(const fs::path& p) {
  std::vector<HANDLE> held;
  HANDLE h = nullptr;
  Removal r = open_to_remove(p, true, h);
  if (r != Removal::Done) return r;
  held.push_back(h);
  r = hold_contents(p, h, 1, held);
  // Held in order, each folder before what it holds: backwards, everything
  // is deleted (and closed, which completes the deletion) before its folder.
  while (!held.empty()) {
    if (r == Removal::Done) r = delete_held(held.back());
    ::CloseHandle(held.back());
    held.pop_back();
  }
  return r;
}

// True for a folder with nothing in it, looked at without keeping anyone
// else from opening, writing or removing it meanwhile.
bool empty_folder(const fs::path& p) {
  const HANDLE h =
      ::CreateFileW(extended_path(p).c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  const auto entries = entries_of(h);
  ::CloseHandle(h);
  return entries && entries->empty();
}

bool staging_name(const std::wstring& name, const std::wstring& prefix) {
  if (name.size() != prefix.size() + 16 || !name.starts_with(prefix)) return false;
  for (std::size_t i = prefix.size(); i < name.size(); ++i) {
    if (!((name[i] >= L'0' && name[i] <= L'9') || (name[i] >= L'a' && name[i] <= L'f'))) return false;
  }
  return true;
}

}  // namespace

StagingSweep remove_left_staging_folders(std::string_view prefix) {
  StagingSweep sweep;
  const auto base = system_temp();
  if (!base || link_on_the_way(*base)) return sweep;
  const std::wstring wide_prefix = path_from_text(prefix).native();
  // Names first, then each folder on its own: nothing is removed while the
  // listing is open.
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW found{};
  const HANDLE find = ::FindFirstFileExW(extended_path(*base / (wide_prefix + L"*")).c_str(), FindExInfoBasic,
                                         &found, FindExSearchNameMatch, nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) return sweep;
  do {
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
        !(found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
        staging_name(found.cFileName, wide_prefix))
      names.emplace_back(found.cFileName);
  } while (::FindNextFileW(find, &found));
  ::FindClose(find);
  for (const std::wstring& name : names) {
    // A launcher's new staging folder is empty until that launcher holds it
    // (it holds a folder before writing in it): an empty one may be in the
    // making, and even opening it to delete it would make that launcher's
    // hold fail.
    if (empty_folder(*base / name)) continue;
    const Removal r = remove_folder(*base / name);
    if (r == Removal::Done) ++sweep.removed;
    if (r == Removal::Busy) ++sweep.busy;
  }
  return sweep;
}

std::optional<fs::path> staging_base() { return system_temp(); }

Result<fs::path> create_staging_folder(std::string_view prefix) {
  const auto found = system_temp();
  if (!found) return err("failed to create temporary directory");
  const fs::path base = *found;
  if (auto link = link_on_the_way(base))
    return err("failed to create temporary directory: " + link_text(*link));
  // Protected ("P"): nothing inherited from the folder around it. SYSTEM
  // and Administrators have full control; the user may read and run.
  // The installer runs as this user (elevated) and must read the package;
  // nobody else needs it. Without a readable token: authenticated users.
  std::wstring user = acting_user_sid();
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
  for (NativeHandle h : handles_) ::CloseHandle(h);
}

HeldFile& HeldFile::operator=(HeldFile&& other) noexcept {
  if (this != &other) {
    for (NativeHandle h : handles_) ::CloseHandle(h);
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
    held.handles_.push_back(*h);
    return {};
  };
  // The staging folder and every folder down to the file, held before
  // anything is written in them: nobody renames them away meanwhile.
  if (auto ok = hold(folder, true); !ok) return ok.take_error();
  fs::path at = folder;
  for (const fs::path& part : relative.parent_path()) {
    at /= part;
    if (auto made = create_folders(at); !made) return made.take_error();
    if (auto ok = hold(at, true); !ok) return ok.take_error();
  }
  const fs::path p = folder / relative;
  if (auto ec = write_new_file(p, bytes, true)) return err(error_text(ec));
  // Held for reading only; other openers may read (the installer) but not
  // write, rename or delete it.
  if (auto ok = hold(p, false); !ok) return ok.take_error();
  const HANDLE h = held.handles_.back();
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
