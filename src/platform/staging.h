#pragma once
// Where a verified update package waits for its installer, which runs with
// administrator rights: the bytes it reads must be the bytes that were
// verified. One implementation per system: staging-posix.cpp, staging-win32.cpp.
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "base/result.h"

namespace hm::platform {

// A fresh folder under the temporary folder, named `prefix` and random hex
// digits, that nobody but administrators and the system can change: on
// Windows an explicit security descriptor without inherited entries (full
// control for SYSTEM and Administrators, reading for the current user); on
// POSIX mode 0700. Fails with "failed to create temporary directory".
Result<std::filesystem::path> create_staging_folder(std::string_view prefix);

// A staged file held open for reading only, refusing every other opener
// writing or deleting it, until the object goes (nothing to hold on POSIX,
// where the folder is its owner's alone).
class HeldFile {
 public:
  HeldFile() = default;
  ~HeldFile();
  HeldFile(HeldFile&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }
  HeldFile& operator=(HeldFile&& other) noexcept;
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;

 private:
  friend Result<HeldFile> stage_file(const std::filesystem::path&, std::string_view, bool);
  std::intptr_t handle_ = -1;  // HANDLE on Windows; -1 when nothing is held
};

// Writes `bytes` as the new file `p` (missing folders made inside the staging
// folder), then holds it and checks through the held handle that it still
// holds exactly `bytes`. `executable`: startable where permission bits
// decide it. The error is the system's text.
Result<HeldFile> stage_file(const std::filesystem::path& p, std::string_view bytes, bool executable);

}  // namespace hm::platform
