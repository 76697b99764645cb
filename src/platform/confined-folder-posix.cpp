// Every step below the folder is an openat from the folder before it, with
// O_NOFOLLOW: a link met on the way is refused, never followed, and a folder
// renamed away meanwhile takes nothing of ours with it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

}  // namespace hm::platform
