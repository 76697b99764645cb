// Every step below the folder is an openat from the folder before it, with
// O_NOFOLLOW: a link met on the way is refused, never followed, and a folder
// renamed away meanwhile takes nothing of ours with it.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <utility>

#include "platform/confined-folder.h"

namespace hm::platform {

namespace fs = std::filesystem;

namespace {

std::error_code errno_code(int e) { return {e, std::generic_category()}; }

// Folders are only walked through, never read: where the system has O_PATH,
// a folder the account may enter but not list is fine.
#ifdef O_PATH
constexpr int kFolderFlags = O_PATH | O_DIRECTORY;
#else
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY;
#endif

int open_at(int dir, const char* name, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::openat(dir, name, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

bool is_link_at(int dir, const char* name) {
  struct stat st {};
  return ::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

// A descriptor closed when it goes out of scope.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// The components of a relative path, "." and empty ones left out; an absolute
// path or a ".." has no place here.
bool components(const fs::path& relative, std::vector<fs::path>& out) {
  if (relative.has_root_path()) return false;
  for (const fs::path& part : relative) {
    if (part.empty() || part == ".") continue;
    if (part == "..") return false;
    out.push_back(part);
  }
  return !out.empty();
}

}  // namespace

ConfinedFolder::~ConfinedFolder() { close(); }

void ConfinedFolder::close() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
  handle_ = -1;
}

std::error_code ConfinedFolder::open(const fs::path& folder) {
  close();
  const int fd = open_at(AT_FDCWD, folder.c_str(), kFolderFlags);
  if (fd < 0) return errno_code(errno);
  handle_ = fd;
  path_ = folder;
  return {};
}

namespace {

// Walks `parts` from `start` (not owned), creating missing folders when
// `create`; answers the last folder's descriptor in `out`.
ConfinedError walk(int start, const fs::path& base, const std::vector<fs::path>& parts, bool create,
                   Fd& out) {
  Fd current(::dup(start));
  if (current.get() < 0) return {errno_code(errno), {}};
  fs::path where = base;
  for (const fs::path& part : parts) {
    where /= part;
    if (create && ::mkdirat(current.get(), part.c_str(), 0777) != 0 && errno != EEXIST)
      return {errno_code(errno), {}};
    const int next = open_at(current.get(), part.c_str(), kFolderFlags | O_NOFOLLOW);
    if (next < 0) {
      const int e = errno;
      if (is_link_at(current.get(), part.c_str())) return {{}, where};
      return {errno_code(e), {}};
    }
    current.reset(next);
  }
  out.reset(current.release());
  return {};
}

// Walks to the folder that holds the last component of `relative`, and
// answers that component's name.
ConfinedError walk_to_parent(int start, const fs::path& base, const fs::path& relative, Fd& parent,
                             fs::path& name) {
  std::vector<fs::path> parts;
  if (!components(relative, parts)) return {errno_code(EINVAL), {}};
  name = parts.back();
  parts.pop_back();
  return walk(start, base, parts, false, parent);
}

// Opens `name` in `parent` without following a link; a link there is
// refused as `where`.
ConfinedError open_leaf(const Fd& parent, const fs::path& name, const fs::path& where, int flags, Fd& file) {
  file.reset(open_at(parent.get(), name.c_str(), flags, 0644));
  if (file.get() >= 0) return {};
  const int e = errno;
  if (is_link_at(parent.get(), name.c_str())) return {{}, where};
  return {errno_code(e), {}};
}

}  // namespace

ConfinedError ConfinedFolder::create_folders(const fs::path& relative) {
  if (handle_ < 0) return {errno_code(EBADF), {}};
  std::vector<fs::path> parts;
  if (!components(relative, parts)) return {errno_code(EINVAL), {}};
  Fd last;
  return walk(static_cast<int>(handle_), path_, parts, true, last);
}

ConfinedError ConfinedFolder::open_file(const fs::path& relative, OutputFile& out, bool fresh) {
  if (handle_ < 0) return {errno_code(EBADF), {}};
  Fd parent;
  fs::path name;
  if (auto failed = walk_to_parent(static_cast<int>(handle_), path_, relative, parent, name)) return failed;
  const fs::path where = path_ / relative;
  // Not truncated here: only once the file is known to have this one name.
  Fd file;
  if (auto failed =
          open_leaf(parent, name, where, O_WRONLY | O_CREAT | O_NOFOLLOW | (fresh ? O_EXCL : 0), file))
    return failed;
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) return {errno_code(errno), {}};
  if (S_ISREG(st.st_mode) && st.st_nlink > 1) return {{}, where};
  if (!fresh && ::ftruncate(file.get(), 0) != 0) return {errno_code(errno), {}};
  out.adopt(file.release());
  return {};
}

ConfinedError ConfinedFolder::make_executable(const fs::path& relative) {
  if (handle_ < 0) return {errno_code(EBADF), {}};
  Fd parent;
  fs::path name;
  if (auto failed = walk_to_parent(static_cast<int>(handle_), path_, relative, parent, name)) return failed;
  Fd file;
  if (auto failed = open_leaf(parent, name, path_ / relative, O_RDONLY | O_NOFOLLOW, file)) return failed;
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) return {errno_code(errno), {}};
  // A second name could be anyone's file: its mode is not ours to change.
  if (st.st_nlink > 1) return {{}, path_ / relative};
  if (::fchmod(file.get(), (st.st_mode & 07777) | 0111) != 0) return {errno_code(errno), {}};
  return {};
}

std::error_code ConfinedFolder::remove_file(const fs::path& relative) {
  if (handle_ < 0) return errno_code(EBADF);
  Fd parent;
  fs::path name;
  if (auto failed = walk_to_parent(static_cast<int>(handle_), path_, relative, parent, name))
    return failed.ec ? failed.ec : errno_code(ELOOP);
  if (::unlinkat(parent.get(), name.c_str(), 0) != 0) return errno_code(errno);
  return {};
}

namespace {

EntryKind kind_of(mode_t mode) {
  if (S_ISREG(mode)) return EntryKind::File;
  if (S_ISDIR(mode)) return EntryKind::Folder;
  if (S_ISLNK(mode)) return EntryKind::Link;
  return EntryKind::Other;
}

// Opens the folder `relative` (empty: `start` itself) for reading its entries.
ConfinedError open_folder(int start, const fs::path& base, const fs::path& relative, Fd& out) {
  std::vector<fs::path> parts;
  if (relative.empty() || relative == ".") {
    out.reset(open_at(start, ".", O_RDONLY | O_DIRECTORY));
    if (out.get() < 0) return {errno_code(errno), {}};
    return {};
  }
  Fd parent;
  fs::path name;
  if (auto failed = walk_to_parent(start, base, relative, parent, name)) return failed;
  return open_leaf(parent, name, base / relative, O_RDONLY | O_DIRECTORY | O_NOFOLLOW, out);
}

}  // namespace

ConfinedError ConfinedFolder::entry_info(const fs::path& relative, EntryInfo& out) {
  out = {};
  if (handle_ < 0) return {errno_code(EBADF), {}};
  Fd parent;
  fs::path name;
  if (auto failed = walk_to_parent(static_cast<int>(handle_), path_, relative, parent, name)) {
    // A folder on the way that is missing: so is the entry.
    if (failed.ec == std::errc::no_such_file_or_directory || failed.ec == std::errc::not_a_directory)
      return {};
    return failed;
  }
  struct stat st {};
  if (::fstatat(parent.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return {};
    return {errno_code(errno), {}};
  }
  out.kind = kind_of(st.st_mode);
  out.size = S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0;
  out.one_name = !S_ISREG(st.st_mode) || st.st_nlink <= 1;
  return {};
}

ConfinedError ConfinedFolder::read_file(const fs::path& relative,
                                        const std::function<void(std::string_view)>& chunk) {
  if (handle_ < 0) return {errno_code(EBADF), {}};
  Fd parent;
  fs::path name;
  if (auto failed = walk_to_parent(static_cast<int>(handle_), path_, relative, parent, name)) return failed;
  Fd file;
  if (auto failed = open_leaf(parent, name, path_ / relative, O_RDONLY | O_NOFOLLOW, file)) return failed;
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) return {errno_code(errno), {}};
  if (!S_ISREG(st.st_mode)) return {errno_code(EISDIR), {}};
#ifdef POSIX_FADV_SEQUENTIAL
  (void)::posix_fadvise(file.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
  constexpr std::size_t kBuffer = std::size_t{1} << 20;
  std::unique_ptr<char[]> buffer(new char[kBuffer]);
  for (;;) {
    const ssize_t n = ::read(file.get(), buffer.get(), kBuffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return {errno_code(errno), {}};
    }
    if (n == 0) return {};
    chunk(std::string_view(buffer.get(), static_cast<std::size_t>(n)));
  }
}

ConfinedError ConfinedFolder::move_file(const fs::path& from, const fs::path& to) {
  if (handle_ < 0) return {errno_code(EBADF), {}};
  Fd from_parent, to_parent;
  fs::path from_name, to_name;
  if (auto failed = walk_to_parent(static_cast<int>(handle_), path_, from, from_parent, from_name))
    return failed;
  if (auto failed = walk_to_parent(static_cast<int>(handle_), path_, to, to_parent, to_name)) return failed;
  // Only a plain file of one name is moved: a link put in its place would
  // carry whatever it names into the game.
  struct stat st {};
  if (::fstatat(from_parent.get(), from_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return {errno_code(errno), {}};
  if (S_ISLNK(st.st_mode) || (S_ISREG(st.st_mode) && st.st_nlink > 1)) return {{}, path_ / from};
  if (!S_ISREG(st.st_mode)) return {errno_code(EISDIR), {}};
  // renameat replaces the name `to`, a link there included, never its target.
  if (::renameat(from_parent.get(), from_name.c_str(), to_parent.get(), to_name.c_str()) != 0)
    return {errno_code(errno), {}};
  return {};
}

std::error_code ConfinedFolder::remove_empty_folder(const fs::path& relative) {
  if (handle_ < 0) return errno_code(EBADF);
  Fd parent;
  fs::path name;
  if (auto failed = walk_to_parent(static_cast<int>(handle_), path_, relative, parent, name))
    return failed.ec ? failed.ec : errno_code(ELOOP);
  // AT_REMOVEDIR refuses a link (ENOTDIR): only a real folder goes.
  if (::unlinkat(parent.get(), name.c_str(), AT_REMOVEDIR) != 0) return errno_code(errno);
  return {};
}

ConfinedError ConfinedFolder::list(const fs::path& relative, std::vector<FolderEntry>& out) {
  out.clear();
  if (handle_ < 0) return {errno_code(EBADF), {}};
  Fd folder;
  if (auto failed = open_folder(static_cast<int>(handle_), path_, relative, folder)) return failed;
  const int listing_fd = folder.get();
  DIR* dir = ::fdopendir(listing_fd);
  if (!dir) return {errno_code(errno), {}};
  folder.release();  // closedir closes it
  errno = 0;
  while (const dirent* e = ::readdir(dir)) {
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    EntryKind kind = EntryKind::Other;
    if (::fstatat(listing_fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) kind = kind_of(st.st_mode);
    out.push_back({fs::path(std::string(name)), kind});
    errno = 0;
  }
  const int e = errno;
  ::closedir(dir);
  if (e != 0) return {errno_code(e), {}};
  return {};
}

std::error_code ConfinedFolder::sync_folder(const fs::path& relative) {
  if (handle_ < 0) return errno_code(EBADF);
  Fd folder;
  if (auto failed = open_folder(static_cast<int>(handle_), path_, relative, folder))
    return failed.ec ? failed.ec : errno_code(ELOOP);
  if (::fsync(folder.get()) != 0) return errno_code(errno);
  return {};
}

}  // namespace hm::platform
