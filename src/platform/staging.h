#pragma once
// Where a verified update package waits for its installer, which runs with
// administrator rights: the bytes it reads must be the bytes that were
// verified. One implementation per system: staging-posix.cpp, staging-win32.cpp.
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/native-handle.h"

namespace hm::platform {

// A fresh folder, named `prefix` and random hex digits, that nobody but
// administrators and the system can change. On Windows it lies in the
// system's own temporary folder (<Windows>\Temp, found through the system,
// never through TMP or TEMP), with an explicit security descriptor without
// inherited entries (full control for SYSTEM and Administrators, reading for
// the current user); a link or junction anywhere on the way, or a folder that
// is not where it was asked to be, is refused. On POSIX a mode-0700 folder
// under the temporary folder. Fails with a text that starts "failed to create
// temporary directory".
Result<std::filesystem::path> create_staging_folder(std::string_view prefix);

// The folder the staging folders are made in; none when the system cannot
// name it.
std::optional<std::filesystem::path> staging_base();

// A staged file held open for reading only, refusing every other opener
// writing or deleting it, and the folders from the staging folder down to it
// held against renaming and deleting, until the object goes or, after
// hold_until_exit(), until the process ends (nothing to hold on POSIX, where
// the folder is its owner's alone).
class HeldFile {
 public:
  HeldFile() = default;
  ~HeldFile();
  HeldFile(HeldFile&& other) noexcept : handles_(std::move(other.handles_)) { other.handles_.clear(); }
  HeldFile& operator=(HeldFile&& other) noexcept;
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;

  // Keeps holding for the rest of the process's life: the installer opens
  // the file after the launcher has handed it over, and until then nobody
  // may put another file in its place.
  void hold_until_exit();

 private:
  friend Result<HeldFile> stage_file(const std::filesystem::path&, const std::filesystem::path&,
                                     std::string_view, bool);
  std::vector<NativeHandle> handles_;  // Windows only
};

// Writes `bytes` as the new file `folder`/`relative` (missing folders made
// inside the staging folder `folder`), then holds it and checks through the
// held handle that it is the file asked for and still holds exactly `bytes`.
// `executable`: startable where permission bits decide it. The error is the
// system's text, or says what was found instead.
Result<HeldFile> stage_file(const std::filesystem::path& folder, const std::filesystem::path& relative,
                            std::string_view bytes, bool executable);

// What one sweep of the staging folders left behind found.
struct StagingSweep {
  int removed = 0;  // folders removed
  int busy = 0;     // folders still open to another process, left for later
};

// Removes the staging folders, named `prefix` and 16 hex digits in the
// system's temporary folder, that earlier launchers left behind: the
// installer reads the package after the launcher that handed it over has
// ended, so only a later launcher can remove it. Users may create folders of
// that name there too, so nothing is followed: every folder and file is
// opened as itself, must be plain (no link, junction or second name) and
// where its path says, and is deleted through its own handle; a folder
// holding anything else is left as it is, and so is an empty one, which may
// be another launcher's in the making. A folder or file that another
// process still has open (an installer reading the package, a launcher
// handing over) is counted busy and left for a later sweep. Nothing to do on
// POSIX, where the folder lies in the player's own temporary folder.
StagingSweep remove_left_staging_folders(std::string_view prefix);

}  // namespace hm::platform
