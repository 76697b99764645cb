#pragma once
// A file written straight to the system, without a buffer of its own: the
// install pipeline hands it large chunks and needs the system's error texts.
// One implementation per system: output-file-posix.cpp, output-file-win32.cpp.
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace hm::platform {

class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Creates the file, or truncates an existing one, for writing.
  std::error_code open_truncate(const std::filesystem::path& p);
  // Writes every byte; an interrupted write is repeated, a write that takes no
  // bytes is an error.
  std::error_code write_all(std::string_view bytes);
  // Makes what was written reach the disk before it answers.
  std::error_code sync();
  std::error_code close();
  // Takes over a descriptor or HANDLE opened for writing elsewhere.
  void adopt(std::intptr_t handle);

 private:
  std::intptr_t handle_ = -1;  // descriptor or HANDLE; -1 when closed
};

}  // namespace hm::platform
