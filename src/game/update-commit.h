#pragma once
// The one step that changes an installed game: staged files moved over their
// targets, dropped files removed, the installed manifest and the record
// written. It begins by recording its intent durably; from then on, however
// it is interrupted, the next start finishes it (rolls forward), so a game
// root only ever holds one build or the other, whole.
#include <filesystem>
#include <string>
#include <vector>

#include "base/result.h"
#include "game/install-locations.h"
#include "game/installed-manifest.h"
#include "platform/confined-folder.h"

namespace hm {

struct CommitPlan {
  InstalledManifest manifest;        // the build being committed
  std::vector<std::string> moves;    // manifest paths whose staged copy replaces the installed one
  std::vector<std::string> removes;  // installed paths the build no longer lists
};

// Records the intent (the new installed manifest, then the list of moves and
// removals, each flushed to the disk), then carries it out. Answers the
// record written.
Result<InstalledGameRecord> commit_update(const std::filesystem::path& root, platform::ConfinedFolder& folder,
                                          const CommitPlan& plan);

// Finishes a commit that was interrupted: answers false when none stands.
Result<bool> finish_commit(const std::filesystem::path& root, platform::ConfinedFolder& folder);

// Opens `root` and finishes a commit standing there; a root that cannot be
// opened holds none.
Result<bool> finish_commit_at(const std::filesystem::path& root);

// Removes the update folder and all it holds, through no link (best effort).
void remove_update_folder(platform::ConfinedFolder& folder);

// Called before each step of a commit with the step's number (from 0), so
// that tests can stop the process there. Nothing is called by default.
using CommitStepObserver = void (*)(int step);
void set_commit_step_observer(CommitStepObserver observer);

}  // namespace hm
