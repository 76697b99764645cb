#pragma once
// Windows only: a recording program in place of one of the system folder's.
#include <windows.h>

#include <filesystem>

#include "platform/platform.h"

namespace hm::test {

namespace fs = std::filesystem;

// `program` (a recording one) in place of one of the system folder's for the
// life of the object (an empty path: no program there at all); the prefix's
// own is put back
// afterwards. Wine starts its built-in powershell.exe in place of the file
// unless WINEDLLOVERRIDES says "powershell.exe=n" (CTest sets it).
class SystemProgram {
 public:
  SystemProgram(const fs::path& relative, const fs::path& program)
      : path_(*platform::system_folder() / relative), saved_(path_.native() + L".saved-by-tests") {
    std::error_code ec;
    if (fs::exists(path_, ec) && !fs::exists(saved_, ec)) fs::rename(path_, saved_, ec);
    if (!program.empty()) {
      fs::create_directories(path_.parent_path());
      fs::copy_file(program, path_, fs::copy_options::overwrite_existing);
    }
  }
  ~SystemProgram() {
    std::error_code ec;
    fs::remove(path_, ec);
    if (fs::exists(saved_, ec)) fs::rename(saved_, path_, ec);
  }
  SystemProgram(const SystemProgram&) = delete;
  SystemProgram& operator=(const SystemProgram&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
  fs::path saved_;
};

}  // namespace hm::test
