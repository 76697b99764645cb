// Every step below the folder is opened with FILE_FLAG_OPEN_REPARSE_POINT, so
// that a link or junction is opened as itself and refused by its attribute,
// and held without FILE_SHARE_DELETE until the step is done, so that nobody
// renames it away meanwhile. Each handle must name an entry directly in the
// folder opened before it, on the same volume: a swap anywhere above shows
// there. (The name comes from FileNameInfo, which, unlike the final path,
// Wine also answers for paths of more than 260 characters.)
#include <windows.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/confined-folder.h"
#include "platform/win32-paths.h"

namespace hm::platform {

namespace fs = std::filesystem;

namespace {

std::error_code win_error(DWORD code) { return {static_cast<int>(code), std::system_category()}; }

class Handle {
 public:
  explicit Handle(HANDLE h = INVALID_HANDLE_VALUE) : h_(h) {}
  ~Handle() { reset(); }
  Handle(Handle&& other) noexcept : h_(std::exchange(other.h_, INVALID_HANDLE_VALUE)) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) reset(std::exchange(other.h_, INVALID_HANDLE_VALUE));
    return *this;
  }
  bool ok() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
  HANDLE get() const { return h_; }
  HANDLE release() { return std::exchange(h_, INVALID_HANDLE_VALUE); }
  void reset(HANDLE h = INVALID_HANDLE_VALUE) {
    if (ok()) ::CloseHandle(h_);
    h_ = h;
  }

 private:
  HANDLE h_;
};

// Where an open file or folder really is: "\\?\C:\..." or "\\?\UNC\...".
bool final_path(HANDLE h, std::wstring& out) {
  // Asked again with the size the system names when the buffer is short.
  DWORD size = MAX_PATH;
  for (int attempt = 0; attempt < 4; ++attempt) {
    out.assign(size, L'\0');
    const DWORD n = ::GetFinalPathNameByHandleW(h, out.data(), size, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) return false;
    if (n < size) {
      out.resize(n);
      return true;
    }
    size = n + 1;
  }
  ::SetLastError(ERROR_MORE_DATA);
  return false;
}

bool same_text(std::wstring_view a, std::wstring_view b) {
  return a.size() == b.size() && ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                                        static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// Where an open file or folder is: its volume and its path on that volume.
struct Place {
  DWORD volume = 0;
  std::wstring name;
};

bool place_of(HANDLE h, const BY_HANDLE_FILE_INFORMATION& info, Place& out) {
  std::vector<char> buffer(sizeof(FILE_NAME_INFO) + 32768 * sizeof(wchar_t));
  if (!::GetFileInformationByHandleEx(h, FileNameInfo, buffer.data(), static_cast<DWORD>(buffer.size())))
    return false;
  const auto* name = reinterpret_cast<const FILE_NAME_INFO*>(buffer.data());
  out.volume = info.dwVolumeSerialNumber;
  out.name.assign(name->FileName, name->FileNameLength / sizeof(wchar_t));
  return true;
}

// Whether `child` is an entry directly in the folder `parent` (letter case
// aside: the name on disk may be spelled otherwise than asked for).
bool directly_in(const Place& child, const Place& parent) {
  if (child.volume != parent.volume) return false;
  std::wstring_view base = parent.name;
  while (!base.empty() && base.back() == L'\\') base.remove_suffix(1);
  const std::wstring_view name = child.name;
  if (name.size() <= base.size() + 1 || name[base.size()] != L'\\') return false;
  if (!same_text(name.substr(0, base.size()), base)) return false;
  return name.substr(base.size() + 1).find(L'\\') == std::wstring_view::npos;
}

bool components(const fs::path& relative, std::vector<fs::path>& out) {
  if (relative.has_root_path() || relative.has_root_name()) return false;
  for (const fs::path& part : relative) {
    if (part.empty() || part == ".") continue;
    if (part == "..") return false;
    out.push_back(part);
  }
  return !out.empty();
}

// The opened folder's own place, asked of its handle each time: nothing kept
// beside the handle can go stale.
ConfinedError start_of(std::intptr_t handle, Place& out) {
  if (handle == -1) return {win_error(ERROR_INVALID_HANDLE), {}};
  const HANDLE h = reinterpret_cast<HANDLE>(handle);
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(h, &info) || !place_of(h, info, out)) return {last_error(), {}};
  return {};
}

}  // namespace

// The folders held open below the folder: steps[i] is names[0] / … /
// names[i], at paths[i], found at places[i] when it was opened.
struct ConfinedFolder::Chain {
  std::vector<fs::path> names;
  std::vector<Handle> steps;
  std::vector<std::wstring> paths;
  std::vector<Place> places;

  void cut(std::size_t keep) {
    names.resize(keep);
    paths.resize(keep);
    places.resize(keep);
    while (steps.size() > keep) steps.pop_back();
  }

  // The path and the place of the folder `dir` that descend answered: the
  // folder itself (its place asked of its handle), or one of the steps.
  ConfinedError parent(std::intptr_t folder, const fs::path& resolved, std::intptr_t dir, std::wstring& path,
                       Place& place) const {
    if (dir == folder) {
      path = resolved.wstring();
      return start_of(folder, place);
    }
    for (std::size_t i = 0; i < steps.size(); ++i) {
      if (reinterpret_cast<std::intptr_t>(steps[i].get()) != dir) continue;
      path = paths[i];
      place = places[i];
      return {};
    }
    return {win_error(ERROR_INVALID_HANDLE), {}};
  }
};

ConfinedFolder::ConfinedFolder() : chain_(std::make_unique<Chain>()) {}

ConfinedFolder::~ConfinedFolder() { close(); }

void ConfinedFolder::let_go() { chain_->cut(0); }

void ConfinedFolder::close() {
  let_go();
  if (handle_ != -1) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = -1;
}

std::error_code ConfinedFolder::open(const fs::path& folder) {
  close();
  // Links on the way to the folder are followed, once.
  Handle h(::CreateFileW(extended_path(folder).c_str(), FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h.ok()) return last_error();
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(h.get(), &info)) return last_error();
  if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return win_error(ERROR_DIRECTORY);
  std::wstring real;
  if (!final_path(h.get(), real)) return last_error();
  resolved_ = fs::path(real);
  path_ = folder;
  handle_ = reinterpret_cast<std::intptr_t>(h.release());
  return {};
}

namespace {

// Opens the folder `path`, named `name` in the folder at `parent`, as itself
// (a link or junction is refused by its attribute); when `create`, a missing
// one is made first. It must stand directly in `parent`.
ConfinedError open_step(const std::wstring& path, const Place& parent, bool create, Handle& out, Place& place,
                        bool& link) {
  auto open = [&] {
    out.reset(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                            nullptr));
  };
  open();
  if (!out.ok() && create && ::GetLastError() == ERROR_FILE_NOT_FOUND) {
    if (!::CreateDirectoryW(path.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS)
      return {last_error(), {}};
    open();
  }
  if (!out.ok()) return {last_error(), {}};
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(out.get(), &info)) return {last_error(), {}};
  if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    link = true;
    return {};
  }
  if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return {win_error(ERROR_DIRECTORY), {}};
  if (!place_of(out.get(), info, place)) return {last_error(), {}};
  link = !directly_in(place, parent);
  return {};
}

bool same_place(const Place& a, const Place& b) { return a.volume == b.volume && a.name == b.name; }

}  // namespace

ConfinedError ConfinedFolder::descend(const std::vector<fs::path>& parts, std::size_t count, bool create,
                                      std::intptr_t& dir) {
  Chain& chain = *chain_;
  std::size_t same = 0;
  while (same < count && same < chain.names.size() && chain.names[same] == parts[same]) ++same;
  // What is kept must still be where it was opened: a held folder cannot be
  // renamed, but one above it could be, and then the paths no longer lead
  // there. Walked again from the folder, that shows.
  if (same > 0) {
    Place now;
    BY_HANDLE_FILE_INFORMATION info{};
    const HANDLE deepest = chain.steps[same - 1].get();
    if (!::GetFileInformationByHandle(deepest, &info) || !place_of(deepest, info, now) ||
        !same_place(now, chain.places[same - 1]))
      same = 0;
  }
  if (same < count) {
    chain.cut(same);
    Place start;
    if (same == 0) {
      if (auto failed = start_of(handle_, start)) return failed;
    }
    for (std::size_t i = same; i < count; ++i) {
      const std::wstring path =
          (i == 0 ? resolved_.wstring() : chain.paths[i - 1]) + L"\\" + parts[i].wstring();
      Handle h;
      Place place;
      bool link = false;
      if (auto failed = open_step(path, i == 0 ? start : chain.places[i - 1], create, h, place, link))
        return failed;
      if (link) {
        fs::path where = path_;
        for (std::size_t k = 0; k <= i; ++k) where /= parts[k];
        return {{}, where};
      }
      chain.names.push_back(parts[i]);
      chain.paths.push_back(path);
      chain.places.push_back(std::move(place));
      chain.steps.push_back(std::move(h));
    }
  }
  dir = count == 0 ? handle_ : reinterpret_cast<std::intptr_t>(chain.steps[count - 1].get());
  return {};
}

ConfinedError ConfinedFolder::create_folders(const fs::path& relative) {
  if (handle_ == -1) return {win_error(ERROR_INVALID_HANDLE), {}};
  std::vector<fs::path> parts;
  if (!components(relative, parts)) return {win_error(ERROR_INVALID_NAME), {}};
  std::intptr_t dir;
  return descend(parts, parts.size(), true, dir);
}

ConfinedError ConfinedFolder::reach_parent(const fs::path& relative, std::intptr_t& dir, fs::path& name) {
  if (handle_ == -1) return {win_error(ERROR_INVALID_HANDLE), {}};
  std::vector<fs::path> parts;
  if (!components(relative, parts)) return {win_error(ERROR_INVALID_NAME), {}};
  name = parts.back();
  return descend(parts, parts.size() - 1, false, dir);
}

ConfinedError ConfinedFolder::open_file(const fs::path& relative, OutputFile& out, bool fresh) {
  std::intptr_t dir;
  fs::path name;
  if (auto failed = reach_parent(relative, dir, name)) return failed;
  std::wstring parent_path;
  Place parent;
  if (auto failed = chain_->parent(handle_, resolved_, dir, parent_path, parent)) return failed;
  const fs::path where = path_ / relative;
  const std::wstring full = parent_path + L"\\" + name.wstring();
  // Not truncated here: only once the file is known to be no link, and a new
  // one not at all.
  Handle file(::CreateFileW(full.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                            fresh ? CREATE_NEW : OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file.ok()) {
    const auto ec = last_error();
    // A link to a folder cannot be opened as a file: still a link.
    const DWORD attrs = ::GetFileAttributesW(full.c_str());
    if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_REPARSE_POINT)) return {{}, where};
    return {ec, {}};
  }
  const bool existed = !fresh && ::GetLastError() == ERROR_ALREADY_EXISTS;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(file.get(), &info)) return {last_error(), {}};
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) || info.nNumberOfLinks > 1) return {{}, where};
  Place place;
  if (!place_of(file.get(), info, place)) return {last_error(), {}};
  if (!directly_in(place, parent)) return {{}, where};
  if (existed && !::SetEndOfFile(file.get())) return {last_error(), {}};
  out.adopt(reinterpret_cast<std::intptr_t>(file.release()));
  return {};
}

ConfinedError ConfinedFolder::make_executable(const fs::path&) { return {}; }

std::error_code ConfinedFolder::remove_file(const fs::path& relative) {
  std::intptr_t dir;
  fs::path name;
  if (auto failed = reach_parent(relative, dir, name))
    return failed.ec ? failed.ec : win_error(ERROR_CANT_ACCESS_FILE);
  std::wstring parent_path;
  Place parent;
  if (auto failed = chain_->parent(handle_, resolved_, dir, parent_path, parent)) return failed.ec;
  // A link here is deleted itself, never what it points at.
  if (!::DeleteFileW((parent_path + L"\\" + name.wstring()).c_str())) return last_error();
  return {};
}

namespace {

EntryKind kind_of(DWORD attributes) {
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return EntryKind::Link;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return EntryKind::Folder;
  return EntryKind::File;
}

bool is_missing(DWORD code) { return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND; }

bool is_missing(const std::error_code& ec) {
  return ec.category() == std::system_category() && is_missing(static_cast<DWORD>(ec.value()));
}

}  // namespace

ConfinedError ConfinedFolder::entry_info(const fs::path& relative, EntryInfo& out) {
  out = {};
  std::intptr_t dir;
  fs::path name;
  if (auto failed = reach_parent(relative, dir, name)) {
    if (is_missing(failed.ec)) return {};
    return failed;
  }
  std::wstring parent_path;
  Place parent;
  if (auto failed = chain_->parent(handle_, resolved_, dir, parent_path, parent)) return failed;
  Handle h(::CreateFileW((parent_path + L"\\" + name.wstring()).c_str(), FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!h.ok()) {
    const DWORD code = ::GetLastError();
    if (is_missing(code)) return {};
    return {win_error(code), {}};
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(h.get(), &info)) return {last_error(), {}};
  out.kind = kind_of(info.dwFileAttributes);
  if (out.kind == EntryKind::File) {
    out.size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
    out.one_name = info.nNumberOfLinks <= 1;
  }
  return {};
}

ConfinedError ConfinedFolder::read_file(const fs::path& relative,
                                        const std::function<void(std::string_view)>& chunk) {
  std::intptr_t dir;
  fs::path name;
  if (auto failed = reach_parent(relative, dir, name)) return failed;
  std::wstring parent_path;
  Place parent;
  if (auto failed = chain_->parent(handle_, resolved_, dir, parent_path, parent)) return failed;
  const fs::path where = path_ / relative;
  Handle file(::CreateFileW((parent_path + L"\\" + name.wstring()).c_str(), GENERIC_READ, FILE_SHARE_READ,
                            nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN,
                            nullptr));
  if (!file.ok()) return {last_error(), {}};
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(file.get(), &info)) return {last_error(), {}};
  if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return {{}, where};
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return {win_error(ERROR_DIRECTORY), {}};
  Place place;
  if (!place_of(file.get(), info, place)) return {last_error(), {}};
  if (!directly_in(place, parent)) return {{}, where};
  constexpr DWORD kBuffer = DWORD{1} << 20;
  std::vector<char> buffer(kBuffer);
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(file.get(), buffer.data(), kBuffer, &n, nullptr)) return {last_error(), {}};
    if (n == 0) return {};
    chunk(std::string_view(buffer.data(), n));
  }
}

ConfinedError ConfinedFolder::move_file(const fs::path& from, const fs::path& to) {
  std::intptr_t dir;
  fs::path from_name, to_name;
  if (auto failed = reach_parent(from, dir, from_name)) return failed;
  std::wstring from_path;
  Place from_parent;
  if (auto failed = chain_->parent(handle_, resolved_, dir, from_path, from_parent)) return failed;
  const fs::path where = path_ / from;
  // Opened as itself: a link put in the staged file's place is refused. The
  // handle moves the file wherever its folder is let go meanwhile.
  Handle file(::CreateFileW((from_path + L"\\" + from_name.wstring()).c_str(),
                            DELETE | FILE_READ_ATTRIBUTES | SYNCHRONIZE, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file.ok()) return {last_error(), {}};
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(file.get(), &info)) return {last_error(), {}};
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) || info.nNumberOfLinks > 1) return {{}, where};
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return {win_error(ERROR_DIRECTORY), {}};
  Place place;
  if (!place_of(file.get(), info, place)) return {last_error(), {}};
  if (!directly_in(place, from_parent)) return {{}, where};
  if (auto failed = reach_parent(to, dir, to_name)) return failed;
  std::wstring to_path;
  Place to_parent;
  if (auto failed = chain_->parent(handle_, resolved_, dir, to_path, to_parent)) return failed;
  // The target's folder is held by the chain, so its path still names it. A
  // rename replaces the name itself, a link there included.
  const std::wstring target = to_path + L"\\" + to_name.wstring();
  std::vector<char> buffer(sizeof(FILE_RENAME_INFO) + (target.size() + 1) * sizeof(wchar_t));
  auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  rename->ReplaceIfExists = TRUE;
  rename->RootDirectory = nullptr;
  rename->FileNameLength = static_cast<DWORD>(target.size() * sizeof(wchar_t));
  std::copy(target.begin(), target.end(), rename->FileName);
  rename->FileName[target.size()] = L'\0';
  if (!::SetFileInformationByHandle(file.get(), FileRenameInfo, rename, static_cast<DWORD>(buffer.size())))
    return {last_error(), {}};
  return {};
}

std::error_code ConfinedFolder::remove_empty_folder(const fs::path& relative) {
  // Held folders cannot be removed, and one that goes would leave the chain stale.
  let_go();
  std::intptr_t dir;
  fs::path name;
  if (auto failed = reach_parent(relative, dir, name))
    return failed.ec ? failed.ec : win_error(ERROR_CANT_ACCESS_FILE);
  std::wstring parent_path;
  Place parent;
  if (auto failed = chain_->parent(handle_, resolved_, dir, parent_path, parent)) return failed.ec;
  const std::wstring full = parent_path + L"\\" + name.wstring();
  const DWORD attributes = ::GetFileAttributesW(full.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return last_error();
  // A junction would be removed as the folder it stands for: only a real folder goes.
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
    return win_error(ERROR_DIRECTORY);
  if (!::RemoveDirectoryW(full.c_str())) return last_error();
  return {};
}

ConfinedError ConfinedFolder::list(const fs::path& relative, std::vector<FolderEntry>& out) {
  out.clear();
  if (handle_ == -1) return {win_error(ERROR_INVALID_HANDLE), {}};
  std::vector<fs::path> parts;
  if (!relative.empty() && relative != "." && !components(relative, parts))
    return {win_error(ERROR_INVALID_NAME), {}};
  std::intptr_t dir;
  if (auto failed = descend(parts, parts.size(), false, dir)) return failed;
  std::wstring folder_path;
  Place folder;
  if (auto failed = chain_->parent(handle_, resolved_, dir, folder_path, folder)) return failed;
  WIN32_FIND_DATAW found{};
  HANDLE search = ::FindFirstFileExW((folder_path + L"\\*").c_str(), FindExInfoBasic, &found,
                                     FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) {
    if (::GetLastError() == ERROR_FILE_NOT_FOUND) return {};
    return {last_error(), {}};
  }
  do {
    const std::wstring_view name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    out.push_back({fs::path(std::wstring(name)), kind_of(found.dwFileAttributes)});
  } while (::FindNextFileW(search, &found));
  const DWORD code = ::GetLastError();
  ::FindClose(search);
  if (code != ERROR_NO_MORE_FILES) return {win_error(code), {}};
  return {};
}

std::error_code ConfinedFolder::sync_folder(const fs::path&) { return {}; }

}  // namespace hm::platform
