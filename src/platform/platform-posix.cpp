// POSIX implementation of the platform layer (Linux).
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "base/utf8.h"
#include "platform/platform.h"

extern char** environ;

namespace hm::platform {

// An empty or relative value counts as unset: XDG_DATA_HOME=data with HOME=/home/a gives
// /home/a/.local/share.
std::optional<fs::path> local_app_data() {
  auto absolute = [](const std::optional<std::string>& v) -> std::optional<fs::path> {
    if (v && !v->empty() && (*v)[0] == '/') return fs::path(*v);
    return std::nullopt;
  };
  if (auto xdg = absolute(env_var("XDG_DATA_HOME"))) return xdg;
  if (auto home = absolute(env_var("HOME"))) return *home / ".local" / "share";
  return std::nullopt;
}

// A value that is not valid UTF-8 is reported like an unset one. The name is copied because getenv
// needs a terminated string.
std::optional<std::string> env_var(std::string_view name) {
  const char* v = std::getenv(std::string(name).c_str());
  if (!v || !utf8::valid(v)) return std::nullopt;
  return std::string(v);
}

std::string path_to_text(const fs::path& p) { return utf8::lossy(p.native()); }

fs::path path_from_text(std::string_view text) { return fs::path(std::string(text)); }

std::string error_text(const std::error_code& ec) { return ec.message(); }

Result<void> start_process(const ProcessSpec& process) {
  std::vector<std::string> argv_store;
  argv_store.push_back(process.program.native());
  argv_store.insert(argv_store.end(), process.args.begin(), process.args.end());
  std::vector<char*> argv;
  // Pointers are taken only once argv_store is complete, since a later push_back could move the
  // strings and leave them dangling. The same holds for envp below.
  for (auto& a : argv_store) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::vector<std::string> env_store;
  for (char** e = environ; *e; ++e) {
    // The "=" is part of the comparison: replacing PATH drops "PATH=/bin" but keeps "PATHS=x".
    if (process.extra_env &&
        std::strncmp(*e, (process.extra_env->first + "=").c_str(), process.extra_env->first.size() + 1) == 0)
      continue;
    env_store.emplace_back(*e);
  }
  if (process.extra_env) env_store.push_back(process.extra_env->first + "=" + process.extra_env->second);
  std::vector<char*> envp;
  for (auto& e : env_store) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (process.working_dir) posix_spawn_file_actions_addchdir_np(&actions, process.working_dir->c_str());
  // The child is not waited for: a double fork would hide it from us entirely,
  // but a zombie until we exit is harmless for a launcher that is about to close.
  pid_t pid = 0;
  // A bare name is searched on PATH. One with a slash is used as a path, and a relative one
  // resolves against working_dir, because the file actions run before the exec.
  const bool search = process.program.native().find('/') == std::string::npos;
  int rc = search ? posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data())
                  : posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns its error code instead of setting errno.
  if (rc != 0) return err(error_text(std::error_code(rc, std::generic_category())));
  return {};
}

std::optional<fs::path> system_folder() { return std::nullopt; }

std::optional<fs::path> program_files_folder() { return std::nullopt; }

Result<fs::path> current_exe() {
  std::error_code ec;
  // The kernel's link to the running program, so neither argv[0] nor the current folder matters.
  auto p = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return err(error_text(ec));
  return p;
}

namespace {

// A code of 0 would read as success to the caller, so it becomes EIO.
std::error_code errno_code(int e) { return {e ? e : EIO, std::generic_category()}; }

int open_retrying(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

Result<std::string> read_file(const fs::path& p) {
  const int fd = open_retrying(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return err(error_text(errno_code(errno)));
  std::string text;
  struct stat st {};
  // Linux lets a folder be opened for reading and fails only at the read, so it is caught here.
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    return err(error_text(errno_code(EISDIR)));
  }
  // The size is only a hint: files under /proc report 0 and a file may grow meanwhile, so the loop
  // below reads until read returns 0.
  if (st.st_size > 0) text.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first, as close may overwrite errno.
      const int e = errno;
      ::close(fd);
      return err(error_text(errno_code(e)));
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

std::error_code write_new_file(const fs::path& p, std::string_view bytes, bool owner_only) {
  // O_EXCL refuses a name that is already taken, even by a dangling link. The mode is set at
  // creation, so an owner-only file is at no moment open to others. A failed write leaves the
  // partial file behind.
  const int fd = open_retrying(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, owner_only ? 0600 : 0644);
  if (fd < 0) return errno_code(errno);
  std::error_code failure;
  while (!bytes.empty() && !failure) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      failure = errno_code(n < 0 ? errno : EIO);
      break;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  // On the disk before it takes the target's name: a crash then leaves the
  // old file or the new one, never an empty one.
  if (!failure && ::fsync(fd) != 0) failure = errno_code(errno);
  // Not retried on EINTR: on Linux the descriptor is gone either way.
  if (::close(fd) != 0 && !failure && errno != EINTR) failure = errno_code(errno);
  return failure;
}

// rename swaps the name in one step but works only within one filesystem (EXDEV otherwise), so the
// source belongs beside the target.
std::error_code replace_file(const fs::path& source, const fs::path& target) {
  if (::rename(source.c_str(), target.c_str()) != 0) return errno_code(errno);
  return {};
}

std::error_code remove_file(const fs::path& p) {
  if (::unlink(p.c_str()) != 0) return errno_code(errno);
  return {};
}

// Recurses upwards until a folder exists, then creates on the way back: with only /a present,
// /a/b/c makes /a/b and then /a/b/c.
std::error_code create_folders(const fs::path& p, bool owner_only) {
  struct stat st {};
  if (::stat(p.c_str(), &st) == 0) {
    if (!S_ISDIR(st.st_mode)) return errno_code(ENOTDIR);
    // A folder an older build made open to others is closed now.
    if (owner_only && (st.st_mode & 077) != 0 && ::chmod(p.c_str(), st.st_mode & 0700) != 0)
      return errno_code(errno);
    return {};
  }
  // Only a missing path is created; other errors, such as EACCES, go back unchanged.
  if (errno != ENOENT) return errno_code(errno);
  const fs::path parent = p.parent_path();
  // Ends the recursion: a single relative name has an empty parent, and "/" is its own parent.
  if (!parent.empty() && parent != p) {
    if (auto ec = create_folders(parent, owner_only)) return ec;
  }
  if (::mkdir(p.c_str(), owner_only ? 0700 : 0777) != 0) {
    const int e = errno;
    // Made meanwhile by someone else: fine when it is a folder.
    if (e == EEXIST && ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return errno_code(e);
  }
  return {};
}

// Links are followed, and any failure, denied access included, gives the default status.
FileStatus file_status(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return {};
  if (S_ISREG(st.st_mode)) return {FileKind::File, static_cast<std::uintmax_t>(st.st_size)};
  return {S_ISDIR(st.st_mode) ? FileKind::Folder : FileKind::Other, 0};
}

Result<std::vector<fs::path>> list_folder(const fs::path& folder) {
  std::error_code ec;
  std::vector<fs::path> names;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path().filename());
  }
  // Both a failed open and a failed step end up here, so a partial list is not returned.
  if (ec) return err(error_text(ec));
  return names;
}

unsigned long current_process_id() { return static_cast<unsigned long>(::getpid()); }

bool process_running(unsigned long id) {
  // kill takes 0 and negative numbers as process groups, so ids that would become those are
  // refused.
  if (id == 0 || id > static_cast<unsigned long>(INT_MAX)) return false;
  // Signal 0 delivers nothing and only tests for existence. EPERM means the process exists but may
  // not be signalled.
  return ::kill(static_cast<pid_t>(id), 0) == 0 || errno == EPERM;
}

bool program_running_within(const fs::path& folder) {
  std::error_code ec;
  const fs::path outer = fs::canonical(folder, ec);
  if (ec) return false;
  // Whether the program, links followed, is in `outer` or below it.
  auto within = [&](const fs::path& p) {
    std::error_code e;
    const fs::path inner = fs::canonical(p, e);
    if (e) return false;
    auto i = inner.begin();
    // Compared element by element, so /opt/game2 is not within /opt/game, which a plain text
    // prefix would claim.
    for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
      if (i == inner.end() || *i != *o) return false;
    }
    return true;
  };
  const std::string self = std::to_string(::getpid());
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // Only the all-digit entries of /proc are processes; our own is skipped.
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos || name == self) continue;
    // An exe link that can't be resolved, as for kernel threads or other users' processes, counts
    // as outside the folder.
    if (within(it->path() / "exe")) return true;
  }
  return false;
}

}  // namespace hm::platform
