/*
 * Names the launcher's own entries in a game root, and reads or replaces them through a
 * ConfinedFolder. Replacement completes a temporary sibling before moving it over the old file, so
 * a failure while writing leaves the old text in place. The folder's calls return something that
 * tests true on failure, so a negated call here means success.
 */
#include "game/game-root-files.h"

#include <algorithm>
#include <cstdint>

#include "base/same-file.h"
#include "game/install-rules.h"
#include "platform/output-file.h"
#include "platform/platform.h"

namespace hm {

namespace fs = std::filesystem;

fs::path update_folder() { return fs::path(kUpdateFolderName); }

fs::path staged_path(const fs::path& relative) { return update_folder() / kStagedFolderName / relative; }

fs::path commit_intent_path() { return update_folder() / kCommitIntentName; }

bool is_launcher_file(std::string_view manifest_path) {
  const std::string key = same_file_key(manifest_path);
  const std::string folder = same_file_key(kUpdateFolderName);
  // The added separator matches what lies below the folder but not a sibling such as
  // ".hm-update2".
  return key == same_file_key(kInstalledManifestName) || key == folder || key.starts_with(folder + "\\");
}

std::optional<std::string> read_root_text(platform::ConfinedFolder& root, const fs::path& relative) {
  std::string text;
  // Room for all of it at once (grown by doubling, a long file would take up
  // to twice its size), within reason: the file may be anything.
  constexpr std::uint64_t kMostReserved = 64 * 1024 * 1024;
  platform::EntryInfo info;
  // The size is only a hint: if this lookup fails, the read below still decides the result.
  if (!root.entry_info(relative, info) && info.kind == platform::EntryKind::File)
    text.reserve(static_cast<std::size_t>(std::min(info.size, kMostReserved)));
  // A read that fails partway discards the chunks already gathered.
  if (root.read_file(relative, [&](std::string_view chunk) { text.append(chunk); })) return std::nullopt;
  return text;
}

Result<void> replace_root_text(platform::ConfinedFolder& root, const fs::path& relative,
                               std::string_view text) {
  return replace_root_file(root, relative, [&](const RootFileWriter& write) { return write(text); });
}

Result<void> replace_root_file(platform::ConfinedFolder& root, const fs::path& relative,
                               const std::function<std::error_code(const RootFileWriter&)>& produce) {
  fs::path temporary = relative;
  temporary += ".new";
  platform::OutputFile out;
  if (auto failed = root.open_file(temporary, out, false)) return err(platform::error_text(failed));
  std::error_code ec = produce([&](std::string_view piece) { return out.write_all(piece); });
  if (!ec) ec = out.sync();
  // Closed even after an error, before the temporary is removed; the earliest error is the one
  // reported.
  const std::error_code closed = out.close();
  if (!ec) ec = closed;
  if (ec) {
    (void)root.remove_file(temporary);
    return err(platform::error_text(ec));
  }
  if (auto failed = root.move_file(temporary, relative)) return err(platform::error_text(failed));
  // An error here is returned although the new file has already taken its place.
  if (auto synced = root.sync_folder(relative.parent_path())) return err(platform::error_text(synced));
  return {};
}

// An entry of whatever kind counts as an intent; a root that cannot be opened or looked into
// counts as having none.
bool commit_intent_stands(const fs::path& root) {
  platform::ConfinedFolder folder;
  if (folder.open(root)) return false;
  platform::EntryInfo info;
  return !folder.entry_info(commit_intent_path(), info) && info.kind != platform::EntryKind::None;
}

}  // namespace hm
