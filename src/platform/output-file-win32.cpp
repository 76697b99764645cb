/*
 * Writes a file through a Windows HANDLE kept as an integer, where -1 is INVALID_HANDLE_VALUE and
 * means closed. Opening or adopting closes the previous handle first. The destructor closes
 * without reporting, so errors show only through explicit calls to sync and close.
 */
#include <windows.h>

#include "platform/output-file.h"
#include "platform/win32-paths.h"

namespace hm::platform {

OutputFile::~OutputFile() { (void)close(); }

std::error_code OutputFile::open_truncate(const std::filesystem::path& p) {
  (void)close();
  HANDLE h = CreateFileW(extended_path(p).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return last_error();
  handle_ = reinterpret_cast<std::intptr_t>(h);
  return {};
}

void OutputFile::adopt(std::intptr_t handle) {
  (void)close();
  handle_ = handle;
}

std::error_code OutputFile::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    // WriteFile takes a 32-bit count, so one call gets at most 1 GiB: 2.5 GiB goes out as 1, 1 and
    // 0.5 when each write is complete.
    DWORD want = bytes.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(bytes.size());
    DWORD done = 0;
    if (!WriteFile(reinterpret_cast<HANDLE>(handle_), bytes.data(), want, &done, nullptr))
      return last_error();
    if (done == 0) return std::make_error_code(std::errc::io_error);
    bytes.remove_prefix(done);
  }
  return {};
}

std::error_code OutputFile::sync() {
  if (handle_ == -1) return std::make_error_code(std::errc::bad_file_descriptor);
  if (!FlushFileBuffers(reinterpret_cast<HANDLE>(handle_))) return last_error();
  return {};
}

std::error_code OutputFile::close() {
  if (handle_ == -1) return {};
  HANDLE h = reinterpret_cast<HANDLE>(handle_);
  handle_ = -1;
  if (!CloseHandle(h)) return last_error();
  return {};
}

}  // namespace hm::platform
