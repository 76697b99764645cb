// Every step below the folder is an openat from the folder before it, with
// O_NOFOLLOW: a link met on the way is refused, never followed, and a folder
// renamed away meanwhile takes nothing of ours with it.
#include <dirent.h>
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
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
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

// The folders held open below the folder: steps[i] is the descriptor of
// names[0] / … / names[i].
struct ConfinedFolder::Chain {
  std::vector<fs::path> names;
  std::vector<Fd> steps;

  void cut(std::size_t keep) {
    names.resize(keep);
    while (steps.size() > keep) steps.pop_back();
  }
};

ConfinedFolder::ConfinedFolder() : chain_(std::make_unique<Chain>()) {}

ConfinedFolder::~ConfinedFolder() { close(); }

void ConfinedFolder::let_go() { chain_->cut(0); }

void ConfinedFolder::close() {
  let_go();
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

// Opens `name` in `parent` without following a link; a link there is
// refused as `where`.
ConfinedError open_leaf(int parent, const fs::path& name, const fs::path& where, int flags, Fd& file) {
  file.reset(open_at(parent, name.c_str(), flags, 0644));
  if (file.get() >= 0) return {};
  const int e = errno;
  if (is_link_at(parent, name.c_str())) return {{}, where};
  return {errno_code(e), {}};
}

// Opens the folder `name` in `dir`, never through a link; when `create`, a
// missing one is made first. Answers the descriptor in `out`.
// A link met there is refused as `link`.
ConfinedError open_step(int dir, const fs::path& name, bool create, Fd& out, bool& link) {
  out.reset(open_at(dir, name.c_str(), kFolderFlags | O_NOFOLLOW));
  if (out.get() < 0 && errno == ENOENT && create) {
    if (::mkdirat(dir, name.c_str(), 0777) != 0 && errno != EEXIST) return {errno_code(errno), {}};
    out.reset(open_at(dir, name.c_str(), kFolderFlags | O_NOFOLLOW));
  }
  if (out.get() >= 0) return {};
  const int e = errno;
  link = is_link_at(dir, name.c_str());
  return {link ? std::error_code() : errno_code(e), {}};
}

}  // namespace

ConfinedError ConfinedFolder::descend(const std::vector<fs::path>& parts, std::size_t count, bool create,
                                      std::intptr_t& dir) {
  Chain& chain = *chain_;
  std::size_t same = 0;
  while (same < count && same < chain.names.size() && chain.names[same] == parts[same]) ++same;
  chain.cut(same);
  for (std::size_t i = same; i < count; ++i) {
    const int from = i == 0 ? static_cast<int>(handle_) : chain.steps.back().get();
    Fd next;
    bool link = false;
    auto failed = open_step(from, parts[i], create, next, link);
    if (link) {
      failed.link = path_;
      for (std::size_t k = 0; k <= i; ++k) failed.link /= parts[k];
    }
    if (failed) return failed;
    chain.names.push_back(parts[i]);
    chain.steps.push_back(std::move(next));
  }
  dir = count == 0 ? handle_ : chain.steps[count - 1].get();
  return {};
}

ConfinedError ConfinedFolder::create_folders(const fs::path& relative) {
  if (handle_ < 0) return {errno_code(EBADF), {}};
  std::vector<fs::path> parts;
  if (!components(relative, parts)) return {errno_code(EINVAL), {}};
  std::intptr_t dir;
  return descend(parts, parts.size(), true, dir);
}

ConfinedError ConfinedFolder::reach_parent(const fs::path& relative, std::intptr_t& dir, fs::path& name) {
  if (handle_ < 0) return {errno_code(EBADF), {}};
  std::vector<fs::path> parts;
  if (!components(relative, parts)) return {errno_code(EINVAL), {}};
  name = parts.back();
  return descend(parts, parts.size() - 1, false, dir);
}

ConfinedError ConfinedFolder::open_file(const fs::path& relative, OutputFile& out, bool fresh) {
  std::intptr_t dir;
  fs::path name;
  if (auto failed = reach_parent(relative, dir, name)) return failed;
  const int parent = static_cast<int>(dir);
  const fs::path where = path_ / relative;
  // A new file is ours alone: nothing to check, nothing to truncate.
  Fd file;
  auto failed = open_leaf(parent, name, where, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, file);
  if (!failed) {
    out.adopt(file.release());
    return {};
  }
  if (failed.ec != std::errc::file_exists || fresh) return failed;
  // One that is there is truncated only once it is known to have this one name.
  if (auto again = open_leaf(parent, name, where, O_WRONLY | O_NOFOLLOW, file)) return again;
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) return {errno_code(errno), {}};
  if (S_ISREG(st.st_mode) && st.st_nlink > 1) return {{}, where};
  if (::ftruncate(file.get(), 0) != 0) return {errno_code(errno), {}};
  out.adopt(file.release());
  return {};
}

ConfinedError ConfinedFolder::make_executable(const fs::path& relative) {
  std::intptr_t dir;
  fs::path name;
  if (auto failed = reach_parent(relative, dir, name)) return failed;
  Fd file;
  if (auto failed = open_leaf(static_cast<int>(dir), name, path_ / relative, O_RDONLY | O_NOFOLLOW, file))
    return failed;
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) return {errno_code(errno), {}};
  // A second name could be anyone's file: its mode is not ours to change.
  if (st.st_nlink > 1) return {{}, path_ / relative};
  if (::fchmod(file.get(), (st.st_mode & 07777) | 0111) != 0) return {errno_code(errno), {}};
  return {};
}

std::error_code ConfinedFolder::remove_file(const fs::path& relative) {
  std::intptr_t dir;
  fs::path name;
  if (auto failed = reach_parent(relative, dir, name)) return failed.ec ? failed.ec : errno_code(ELOOP);
  if (::unlinkat(static_cast<int>(dir), name.c_str(), 0) != 0) return errno_code(errno);
  return {};
}

namespace {

EntryKind kind_of(mode_t mode) {
  if (S_ISREG(mode)) return EntryKind::File;
  if (S_ISDIR(mode)) return EntryKind::Folder;
  if (S_ISLNK(mode)) return EntryKind::Link;
  return EntryKind::Other;
}

bool is_missing(const std::error_code& ec) {
  return ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory;
}

}  // namespace

ConfinedError ConfinedFolder::entry_info(const fs::path& relative, EntryInfo& out) {
  out = {};
  std::intptr_t dir;
  fs::path name;
  if (auto failed = reach_parent(relative, dir, name)) {
    // A folder on the way that is missing: so is the entry.
    if (is_missing(failed.ec)) return {};
    return failed;
  }
  struct stat st {};
  if (::fstatat(static_cast<int>(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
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
  std::intptr_t dir;
  fs::path name;
  if (auto failed = reach_parent(relative, dir, name)) return failed;
  Fd file;
  if (auto failed = open_leaf(static_cast<int>(dir), name, path_ / relative, O_RDONLY | O_NOFOLLOW, file))
    return failed;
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
  std::intptr_t dir;
  fs::path from_name, to_name;
  if (auto failed = reach_parent(from, dir, from_name)) return failed;
  // Its own descriptor: reaching the target's folder may let the chain's go.
  Fd from_parent(::dup(static_cast<int>(dir)));
  if (from_parent.get() < 0) return {errno_code(errno), {}};
  if (auto failed = reach_parent(to, dir, to_name)) return failed;
  // Only a plain file of one name is moved: a link put in its place would
  // carry whatever it names into the game.
  struct stat st {};
  if (::fstatat(from_parent.get(), from_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return {errno_code(errno), {}};
  if (S_ISLNK(st.st_mode) || (S_ISREG(st.st_mode) && st.st_nlink > 1)) return {{}, path_ / from};
  if (!S_ISREG(st.st_mode)) return {errno_code(EISDIR), {}};
  // renameat replaces the name `to`, a link there included, never its target.
  if (::renameat(from_parent.get(), from_name.c_str(), static_cast<int>(dir), to_name.c_str()) != 0)
    return {errno_code(errno), {}};
  return {};
}

std::error_code ConfinedFolder::remove_empty_folder(const fs::path& relative) {
  // A held folder that goes would leave the chain pointing at nothing.
  let_go();
  std::intptr_t dir;
  fs::path name;
  if (auto failed = reach_parent(relative, dir, name)) return failed.ec ? failed.ec : errno_code(ELOOP);
  // AT_REMOVEDIR refuses a link (ENOTDIR): only a real folder goes.
  if (::unlinkat(static_cast<int>(dir), name.c_str(), AT_REMOVEDIR) != 0) return errno_code(errno);
  return {};
}

namespace {

ConfinedError open_listing(int dir, const fs::path& name, const fs::path& where, Fd& out) {
  if (name.empty()) {
    out.reset(open_at(dir, ".", O_RDONLY | O_DIRECTORY));
    if (out.get() < 0) return {errno_code(errno), {}};
    return {};
  }
  return open_leaf(dir, name, where, O_RDONLY | O_DIRECTORY | O_NOFOLLOW, out);
}

}  // namespace

ConfinedError ConfinedFolder::list(const fs::path& relative, std::vector<FolderEntry>& out) {
  out.clear();
  if (handle_ < 0) return {errno_code(EBADF), {}};
  std::intptr_t dir = handle_;
  fs::path name;
  if (!relative.empty() && relative != ".") {
    if (auto failed = reach_parent(relative, dir, name)) return failed;
  }
  Fd folder;
  if (auto failed = open_listing(static_cast<int>(dir), name, path_ / relative, folder)) return failed;
  const int listing_fd = folder.get();
  DIR* listing = ::fdopendir(listing_fd);
  if (!listing) return {errno_code(errno), {}};
  folder.release();  // closedir closes it
  errno = 0;
  while (const dirent* e = ::readdir(listing)) {
    const std::string_view entry = e->d_name;
    if (entry == "." || entry == "..") continue;
    struct stat st {};
    EntryKind kind = EntryKind::Other;
    if (::fstatat(listing_fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) kind = kind_of(st.st_mode);
    out.push_back({fs::path(std::string(entry)), kind});
    errno = 0;
  }
  const int e = errno;
  ::closedir(listing);
  if (e != 0) return {errno_code(e), {}};
  return {};
}

std::error_code ConfinedFolder::sync_folder(const fs::path& relative) {
  if (handle_ < 0) return errno_code(EBADF);
  std::intptr_t dir = handle_;
  fs::path name;
  if (!relative.empty() && relative != ".") {
    if (auto failed = reach_parent(relative, dir, name)) return failed.ec ? failed.ec : errno_code(ELOOP);
  }
  Fd folder;
  if (auto failed = open_listing(static_cast<int>(dir), name, path_ / relative, folder))
    return failed.ec ? failed.ec : errno_code(ELOOP);
  if (::fsync(folder.get()) != 0) return errno_code(errno);
  return {};
}

}  // namespace hm::platform
