/*
 * Carries an installed game from one build to the next in a way that can be resumed. commit_update
 * stores the new manifest in the update folder, then the intent file, and hands over to carry_out;
 * finish_commit reads that intent back and enters the same carry_out. Because carry_out may run
 * again over work already done, it checks what is on disk before a move or removal and passes over
 * what is gone. The intent file is removed only after the files, manifest and record have been
 * dealt with, which ends the commit.
 */
#include "game/update-commit.h"

#include <array>
#include <atomic>
#include <set>

#include "game/game-root-files.h"
#include "game/install-complete.h"
#include "game/install-rules.h"
#include "json/json.h"
#include "platform/platform.h"

namespace hm {

namespace fs = std::filesystem;

namespace {

std::atomic<CommitStepObserver> g_observer{nullptr};

// Loads the observer once, so a change between the test and the call cannot leave a null pointer
// to call. The reference carries one count through commit_update and carry_out.
void step(int& n) {
  if (auto observer = g_observer.load()) observer(n);
  ++n;
}

constexpr const char* kNextManifestName = "manifest.json";

fs::path next_manifest_path() { return update_folder() / kNextManifestName; }

// The new manifest is not in this text; carry_out reads it from its own file.
std::string intent_text(const CommitPlan& plan) {
  json::Value moves = json::Value::array();
  for (const auto& p : plan.moves) moves.push(json::Value(p));
  json::Value removes = json::Value::array();
  for (const auto& p : plan.removes) removes.push(json::Value(p));
  json::Value v = json::Value::object();
  v.set("version", plan.manifest.version);
  v.set("moves", std::move(moves));
  v.set("removes", std::move(removes));
  return json::write_pretty(v);
}

struct Intent {
  std::vector<std::string> moves;
  std::vector<std::string> removes;
};

Result<std::vector<std::string>> read_paths(const json::Source& src, const json::Value& v) {
  if (!v.is_array())
    return json::error_at(src, v, "invalid type: " + json::describe(v) + ", expected a sequence");
  std::vector<std::string> out;
  out.reserve(v.items().size());
  for (const auto& item : v.items()) {
    auto s = json::read_string(src, item);
    if (!s) return s.take_error();
    out.push_back(std::move(*s));
  }
  return out;
}

Result<Intent> parse_intent(std::string_view text) {
  auto doc = json::parse(text);
  if (!doc) return doc.take_error();
  // The order sets the index given to the callback below: 0 version, 1 moves, 2 removes. The
  // version is passed over there, since carry_out takes it from the manifest.
  static constexpr std::array<json::Field, 3> kFields{
      {{"version", true}, {"moves", true}, {"removes", true}}};
  const json::Source src{text};
  Intent intent;
  auto done = json::read_record(src, *doc, "CommitIntent", kFields,
                                [&](std::size_t i, const json::Value& value) -> Result<void> {
                                  if (i == 0) return {};
                                  auto paths = read_paths(src, value);
                                  if (!paths) return paths.take_error();
                                  (i == 1 ? intent.moves : intent.removes) = std::move(*paths);
                                  return {};
                                });
  if (!done) return done.take_error();
  return intent;
}

// The folders a removed file leaves empty go too, up to the root; one that
// still holds anything (a player's saves) stays, and so do those above it.
void remove_empty_parents(platform::ConfinedFolder& folder, fs::path relative) {
  for (relative = relative.parent_path(); !relative.empty(); relative = relative.parent_path()) {
    if (folder.remove_empty_folder(relative)) return;
  }
}

Result<fs::path> relative_of(const std::string& path) { return confined_path(fs::path(), path); }

Result<InstalledGameRecord> carry_out(const fs::path& root, platform::ConfinedFolder& folder,
                                      const Intent& intent, int& n) {
  // Holds each target folder once, so a hundred moves into one folder cost one flush. The flushes
  // come before any removal.
  std::set<fs::path> touched;
  for (const auto& path : intent.moves) {
    step(n);
    auto relative = relative_of(path);
    // Unlike a removal, a move whose path cannot be confined stops the commit, with the intent
    // still on disk.
    if (!relative) return relative.take_error();
    platform::EntryInfo staged;
    if (auto failed = folder.entry_info(staged_path(*relative), staged))
      return err(platform::error_text(failed));
    // Gone: moved before the commit was interrupted.
    if (staged.kind == platform::EntryKind::None) continue;
    if (relative->has_parent_path()) {
      if (auto made = folder.create_folders(relative->parent_path()); !made) return made.take_error();
    }
    if (auto failed = folder.move_file(staged_path(*relative), *relative))
      return err(platform::error_text(failed));
    touched.insert(relative->parent_path());
  }
  for (const auto& parent : touched) {
    if (auto ec = folder.sync_folder(parent)) return err(platform::error_text(ec));
  }
  for (const auto& path : intent.removes) {
    step(n);
    auto relative = relative_of(path);
    if (!relative) continue;  // an installed manifest never lists such a path
    platform::EntryInfo info;
    if (auto failed = folder.entry_info(*relative, info)) return err(platform::error_text(failed));
    if (info.kind == platform::EntryKind::None) continue;
    // A folder where a file was listed is someone else's: it stays.
    if (info.kind == platform::EntryKind::Folder) continue;
    if (auto ec = folder.remove_file(*relative)) return err(platform::error_text(ec));
    remove_empty_parents(folder, *relative);
    // The folder itself may just have been removed along with its last file, so a missing one is
    // no failure.
    if (auto ec = folder.sync_folder(relative->parent_path());
        ec && ec != std::errc::no_such_file_or_directory)
      return err(platform::error_text(ec));
  }

  // The new installed manifest was written before the intent; moved into
  // place, it is gone from the update folder, so after an interruption here
  // the installed one already is the new build's.
  step(n);
  platform::EntryInfo next;
  if (auto failed = folder.entry_info(next_manifest_path(), next)) return err(platform::error_text(failed));
  if (next.kind != platform::EntryKind::None) {
    if (auto failed = folder.move_file(next_manifest_path(), kInstalledManifestName))
      return err(platform::error_text(failed));
    if (auto ec = folder.sync_folder({})) return err(platform::error_text(ec));
  }
  // Read back from disk rather than taken from the plan, because a resumed commit has only the
  // intent to start from.
  auto manifest = load_installed_build(folder);
  if (!manifest) return err("The new installed manifest cannot be read.");

  step(n);
  auto record =
      installed_game_record(root, folder, manifest->version, manifest->executable, manifest->install_dir);
  // A failure is held here until the intent is gone and returned after the cleanup, so the last
  // line is reached only with a record.
  Result<void> recorded =
      record ? write_install_record(root, folder, *record) : Result<void>(err(record.error()));

  // The build is in place either way: a record that cannot be written (or an
  // executable that is not there) does not make the commit undone.
  step(n);
  // Removing the intent ends the commit, so it follows every step that a resumed run would have to
  // repeat.
  if (auto ec = folder.remove_file(commit_intent_path())) return err(platform::error_text(ec));
  if (auto ec = folder.sync_folder(update_folder())) return err(platform::error_text(ec));
  step(n);
  remove_update_folder(folder);
  if (!recorded) return recorded.take_error();
  return record;
}

// Works depth first, since a folder can be removed only once it is empty. Entries other than
// folders are removed by name, so a link is not entered. Failures are ignored and leave the
// folders above in place.
void remove_tree(platform::ConfinedFolder& folder, const fs::path& relative) {
  std::vector<platform::FolderEntry> entries;
  if (folder.list(relative, entries)) return;
  for (const auto& e : entries) {
    const fs::path child = relative / e.name;
    if (e.kind == platform::EntryKind::Folder) {
      remove_tree(folder, child);
    } else {
      (void)folder.remove_file(child);
    }
  }
  (void)folder.remove_empty_folder(relative);
}

}  // namespace

void remove_update_folder(platform::ConfinedFolder& folder) { remove_tree(folder, update_folder()); }

void set_commit_step_observer(CommitStepObserver observer) { g_observer.store(observer); }

Result<InstalledGameRecord> commit_update(const fs::path& root, platform::ConfinedFolder& folder,
                                          const CommitPlan& plan) {
  int n = 0;
  step(n);
  if (auto made = folder.create_folders(update_folder()); !made) return made.take_error();
  // The manifest must be on disk before the intent, since a resumed run relies on finding it,
  // either still staged or already installed.
  if (auto saved = save_installed_manifest_at(folder, next_manifest_path(), plan.manifest); !saved)
    return saved.take_error();
  step(n);
  // From here on the commit is the game's state: the next start finishes it.
  if (auto saved = replace_root_text(folder, commit_intent_path(), intent_text(plan)); !saved)
    return saved.take_error();
  // n is 2 here. With three moves and one removal, carry_out reports 2 to 4 for the moves and 5
  // for the removal, then 6 for the manifest, 7 record, 8 intent and 9 cleanup.
  return carry_out(root, folder, Intent{plan.moves, plan.removes}, n);
}

Result<bool> finish_commit(const fs::path& root, platform::ConfinedFolder& folder) {
  auto text = read_root_text(folder, commit_intent_path());
  if (!text) return false;
  const std::string root_text = platform::path_to_text(root);
  auto intent = parse_intent(*text);
  // An intent that cannot be parsed ends here with an error, before any file has been moved.
  if (!intent) {
    return err("Could not finish the interrupted game update under:\n  " + root_text + "\n\n" +
               intent.error());
  }
  // Continues after the two steps of commit_update. Moves already made are still counted, so a
  // step keeps its number in a resumed run.
  int n = 2;
  auto done = carry_out(root, folder, *intent, n);
  if (!done)
    return err("Could not finish the interrupted game update under:\n  " + root_text + "\n\n" + done.error());
  return true;
}

Result<bool> finish_commit_at(const fs::path& root) {
  platform::ConfinedFolder folder;
  if (folder.open(root)) return false;
  return finish_commit(root, folder);
}

}  // namespace hm
