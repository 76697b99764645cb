#pragma once
// Folders and files under one folder, each reached without following a link.
// The launcher may write where the player's own account can place links (and,
// on Windows, junctions and other reparse points); followed, they would carry
// its writes anywhere. The folder itself is resolved once, when it is opened:
// a games folder that is a link is fine.
// One implementation per system: confined-folder-posix.cpp, confined-folder-win32.cpp.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/output-file.h"

namespace hm::platform {

// A failure below the folder: the system's error, or a link that was refused.
struct ConfinedError {
  std::error_code ec;
  // The refused link as the folder's path joined with the components up to
  // it; empty for the system's own failures.
  std::filesystem::path link;
  explicit operator bool() const { return ec || !link.empty(); }
};

// What a name below the folder is, the name itself not followed.
enum class EntryKind { None, File, Folder, Link, Other };

struct EntryInfo {
  EntryKind kind = EntryKind::None;  // None: nothing by that name
  std::uint64_t size = 0;            // of a file
  bool one_name = true;              // false for a file with a second name (a hard link)
};

struct FolderEntry {
  std::filesystem::path name;
  EntryKind kind = EntryKind::Other;
};

// Between calls it keeps the folders on the way to the last place it reached
// open, from the folder down, and the next call walks again only below where
// the two places part: files of one folder, as a sorted build lists them,
// cost one open each. On Windows those folders cannot be renamed or removed
// while they are held; let_go() closes them.
class ConfinedFolder {
 public:
  ConfinedFolder();
  ~ConfinedFolder();
  ConfinedFolder(const ConfinedFolder&) = delete;
  ConfinedFolder& operator=(const ConfinedFolder&) = delete;

  // Opens `folder`, which must exist, following links on the way to it. On
  // Windows the folder cannot be renamed or removed while it is open.
  std::error_code open(const std::filesystem::path& folder);
  void close();
  // Closes the folders held below the folder itself.
  void let_go();

  // Creates the missing folders of `relative` (existing ones are fine).
  ConfinedError create_folders(const std::filesystem::path& relative);

  // Opens the file at `relative` for writing. `fresh`: it must not exist yet
  // (created exclusively); otherwise an existing file is truncated, once it is
  // known to be no link. A file with a second name (a hard link) counts as a
  // link: writing it would change the other name's bytes. A new file is made
  // without a truncate.
  ConfinedError open_file(const std::filesystem::path& relative, OutputFile& out, bool fresh);

  // Adds the execute bits for everyone to the file at `relative`, as an
  // installed program has them. Nothing to do on Windows.
  ConfinedError make_executable(const std::filesystem::path& relative);

  // Removes the name `relative`; a link there is removed, not its target.
  std::error_code remove_file(const std::filesystem::path& relative);

  // What `relative` names; nothing there is kind None, not an error.
  ConfinedError entry_info(const std::filesystem::path& relative, EntryInfo& out);

  // Reads the plain file at `relative` from its start to its end, handing
  // each piece to `chunk` (1 MiB at a time at most).
  ConfinedError read_file(const std::filesystem::path& relative,
                          const std::function<void(std::string_view)>& chunk);

  // Moves the plain file `from` to `to` in one step, replacing a file (or a
  // link, never what it points at) standing there. Both lie below this
  // folder, whose folders on the way must exist.
  ConfinedError move_file(const std::filesystem::path& from, const std::filesystem::path& to);

  // Removes the folder `relative` when it is empty; a folder that still holds
  // something is an error and stays. The folders held below are let go first.
  std::error_code remove_empty_folder(const std::filesystem::path& relative);

  // The entries of the folder `relative` (empty: this folder itself).
  ConfinedError list(const std::filesystem::path& relative, std::vector<FolderEntry>& out);

  // Makes the names in the folder `relative` (empty: this folder) reach the
  // disk: renames and removals there survive a power cut once it answers.
  // Windows journals them itself: nothing to do there.
  std::error_code sync_folder(const std::filesystem::path& relative);

 private:
  // Walks the first `count` of `parts` from the folder, keeping what the
  // chain already holds; answers the last folder's descriptor or HANDLE.
  ConfinedError descend(const std::vector<std::filesystem::path>& parts, std::size_t count, bool create,
                        std::intptr_t& dir);
  // Reaches the folder that holds the last component of `relative`.
  ConfinedError reach_parent(const std::filesystem::path& relative, std::intptr_t& dir,
                             std::filesystem::path& name);

  std::filesystem::path path_;
  std::intptr_t handle_ = -1;       // descriptor or HANDLE of the folder; -1 when closed
  std::filesystem::path resolved_;  // Windows: the folder's final path, where it really is
  struct Chain;                     // the folders held below, one system's own
  std::unique_ptr<Chain> chain_;
};

}  // namespace hm::platform
