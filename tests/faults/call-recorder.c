// Preloaded into a launcher under test: records, in order, every flush of a
// file to disk and every rename, one line each in the file HM_CALL_LOG names
// ("fsync PATH", "rename FROM TO"), then does the call. A kill cannot show
// whether a save reached the disk before it took its name; this can.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static void record(const char* what, const char* a, const char* b) {
  const char* log = getenv("HM_CALL_LOG");
  if (!log) return;
  char line[8192];
  const int n = b ? snprintf(line, sizeof line, "%s %s %s\n", what, a, b)
                  : snprintf(line, sizeof line, "%s %s\n", what, a);
  if (n <= 0 || (size_t)n >= sizeof line) return;
  const int fd = open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  ssize_t ignored = write(fd, line, (size_t)n);
  (void)ignored;
  close(fd);
}

static void record_fd(const char* what, int fd) {
  char link[64], target[4096];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(link, target, sizeof target - 1);
  target[n > 0 ? n : 0] = '\0';
  record(what, target, NULL);
}

// The next definition of `name`, as a pointer of `type`: ISO C converts no
// object pointer to a function pointer, so the address is copied.
#define NEXT(type, var, name)              \
  type var;                                \
  do {                                     \
    void* found_ = dlsym(RTLD_NEXT, name); \
    memcpy(&var, &found_, sizeof var);     \
  } while (0)

typedef int (*fd_call)(int);
typedef int (*rename_call)(const char*, const char*);
typedef int (*renameat_call)(int, const char*, int, const char*);
typedef int (*renameat2_call)(int, const char*, int, const char*, unsigned);

int fsync(int fd) {
  record_fd("fsync", fd);
  NEXT(fd_call, call, "fsync");
  return call(fd);
}

int fdatasync(int fd) {
  record_fd("fsync", fd);
  NEXT(fd_call, call, "fdatasync");
  return call(fd);
}

int rename(const char* from, const char* to) {
  record("rename", from, to);
  NEXT(rename_call, call, "rename");
  return call(from, to);
}

int renameat(int from_dir, const char* from, int to_dir, const char* to) {
  record("rename", from, to);
  NEXT(renameat_call, call, "renameat");
  return call(from_dir, from, to_dir, to);
}

int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) {
  record("rename", from, to);
  NEXT(renameat2_call, call, "renameat2");
  return call(from_dir, from, to_dir, to, flags);
}
