/*
 * Removes an installed game by walking its installed manifest and deleting the listed files
 * through a folder handle confined to the game root. An update left half done is finished first,
 * so that the manifest matches the files before it is read. The player is then asked; after
 * consent the files go, followed by the update folder, the manifest, the install record and the
 * saved game path. Whatever the root still holds is returned as the kept list.
 */
#include "game/uninstall-game.h"

#include <algorithm>
#include <string>
#include <vector>

#include "game/game-root-files.h"
#include "game/game-update.h"
#include "game/install-game.h"
#include "game/install-locations.h"
#include "game/install-rules.h"
#include "game/installed-manifest.h"
#include "game/update-commit.h"
#include "platform/confined-folder.h"
#include "platform/platform.h"
#include "state/settings.h"

namespace hm {

namespace fs = std::filesystem;

namespace {

// Climbs from the file's folder towards the root and stops at the first folder that cannot be
// removed. For a/b/c.txt it tries a/b, then a; the empty path ends the loop, so the root itself
// stays.
void remove_empty_parents(platform::ConfinedFolder& folder, fs::path relative) {
  for (relative = relative.parent_path(); !relative.empty(); relative = relative.parent_path()) {
    if (folder.remove_empty_folder(relative)) return;
  }
}

// What is left below `relative`: files and links, as "/"-separated paths.
void collect_kept(platform::ConfinedFolder& folder, const fs::path& relative, std::vector<std::string>& out) {
  std::vector<platform::FolderEntry> entries;
  if (folder.list(relative, entries)) return;
  for (const auto& e : entries) {
    const fs::path child = relative / e.name;
    if (e.kind == platform::EntryKind::Folder) {
      collect_kept(folder, child, out);
    } else {
      out.push_back(platform::path_to_text(child));
      std::replace(out.back().begin(), out.back().end(), '\\', '/');
    }
  }
}

// Asks the file system, so two spellings of one folder match; an error, such as a missing folder,
// counts as different.
bool same_folder(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  return fs::equivalent(a, b, ec) && !ec;
}

// The record goes only when it describes this game root.
Result<void> remove_record(const fs::path& root) {
  auto record = read_install_record();
  auto record_path = install_record_path();
  if (!record || !record_path) return {};
  // A record that names no root describes the folder it lies in.
  const fs::path described =
      record->game_root ? platform::path_from_text(*record->game_root) : record_path->parent_path();
  if (!same_folder(described, root)) return {};
  platform::ConfinedFolder folder;
  if (folder.open(record_path->parent_path())) return {};
  if (auto ec = folder.remove_file(record_path->filename()); ec && ec != std::errc::no_such_file_or_directory)
    return err(platform::error_text(ec));
  return {};
}

}  // namespace

Result<json::Value> uninstall_game(AppHandle& app) {
  InstallSlot slot;
  if (!slot.held()) return err("An install or update is already running.");
  auto root = installed_game_root();
  if (!root) return root.take_error();
  const std::string root_text = platform::path_to_text(*root);
  // Declared outside the if so that what act_for_root stores in it lasts until the function
  // returns.
  std::optional<platform::AsDesktopUser> as_player;
  if (auto acting = act_for_root(*root, as_player); !acting) return acting.take_error();
  platform::ConfinedFolder folder;
  if (auto ec = folder.open(*root))
    return err("Cannot open the game folder:\n  " + root_text + "\n\n" + platform::error_text(ec));
  if (platform::program_running_within(*root))
    return err("Harrowmere is running. Close Harrowmere first, then uninstall the game.");
  // This must come before the manifest is loaded, because finishing a commit replaces that
  // manifest. An answer of false, no commit standing, is a success too.
  if (auto finished = finish_commit(*root, folder); !finished) return finished.take_error();
  auto manifest = load_installed_manifest(folder);
  if (!manifest) {
    return err("The launcher has no list of the files it installed under:\n  " + root_text +
               "\n\nVerify the game files once, then uninstall it.");
  }

  if (!app.confirm(
          MessageDialog{"Uninstall Harrowmere",
                        "Remove the game from:\n  " + root_text +
                            "\n\nOnly the files the launcher installed are removed; saves, settings and "
                            "other files in this folder stay."})) {
    return json::Value();
  }

  std::uint64_t removed = 0;
  for (const auto& f : manifest->files) {
    auto relative = confined_path(fs::path(), f.path);
    if (!relative) continue;
    platform::EntryInfo info;
    // A name that is already gone is skipped, so a repeated entry is counted once and a second
    // attempt passes over what the first removed.
    if (folder.entry_info(*relative, info) || info.kind == platform::EntryKind::None ||
        info.kind == platform::EntryKind::Folder)
      continue;
    // A link at a listed name goes as a name; what it points at stays.
    if (auto ec = folder.remove_file(*relative)) {
      return err("Cannot remove " + platform::path_to_text(*root / *relative) + ": " +
                 platform::error_text(ec));
    }
    ++removed;
    remove_empty_parents(folder, *relative);
  }
  remove_update_folder(folder);
  // The manifest goes after the files: a return on a failed removal leaves it for the next attempt
  // to read.
  if (auto ec = folder.remove_file(kInstalledManifestName); ec && ec != std::errc::no_such_file_or_directory)
    return err(platform::error_text(ec));
  // The comparison in remove_record needs the root on disk, which holds because
  // remove_empty_parents stops short of it.
  if (auto gone = remove_record(*root); !gone) return gone.take_error();

  // Only the folder goes: the player's other settings stay.
  if (auto saved = update_settings([](LauncherSettings& s) { s.game_install_path.clear(); }); !saved)
    return saved.take_error();

  std::vector<std::string> kept;
  collect_kept(folder, {}, kept);
  std::sort(kept.begin(), kept.end());
  json::Value kept_list = json::Value::array();
  for (auto& k : kept) kept_list.push(json::Value(std::move(k)));
  json::Value answer = json::Value::object();
  answer.set("removedFiles", removed);
  answer.set("keptFiles", std::move(kept_list));
  return answer;
}

}  // namespace hm
