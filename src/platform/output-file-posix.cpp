/*
 * Writes a file through a bare POSIX descriptor and returns each failure as an errno value in the
 * generic category. Opening or adopting first closes what the object held, so it owns one
 * descriptor at a time. The destructor also closes but drops the result, so a caller who must know
 * that the data arrived calls sync and then close.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/output-file.h"

namespace hm::platform {

OutputFile::~OutputFile() { (void)close(); }

std::error_code OutputFile::open_truncate(const std::filesystem::path& p) {
  (void)close();
  int fd;
  do {
    fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return {errno, std::generic_category()};
  handle_ = fd;
  return {};
}

void OutputFile::adopt(std::intptr_t handle) {
  (void)close();
  handle_ = handle;
}

std::error_code OutputFile::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(static_cast<int>(handle_), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return {errno, std::generic_category()};
    }
    if (n == 0) return std::make_error_code(std::errc::io_error);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::error_code OutputFile::sync() {
  if (handle_ < 0) return std::make_error_code(std::errc::bad_file_descriptor);
  if (::fsync(static_cast<int>(handle_)) != 0) return {errno, std::generic_category()};
  return {};
}

std::error_code OutputFile::close() {
  if (handle_ < 0) return {};
  int fd = static_cast<int>(handle_);
  // Cleared before the call, so a second close can't hit a number the system has since reused.
  handle_ = -1;
  // Not retried on EINTR: on Linux the descriptor is gone either way.
  if (::close(fd) != 0 && errno != EINTR) return {errno, std::generic_category()};
  return {};
}

}  // namespace hm::platform
