#pragma once
// The end of a successful install: find the executable in what was installed,
// record the install, and send the final progress event.
#include <filesystem>
#include <string>

#include "base/result.h"
#include "game/game-manifest.h"
#include "game/install-progress.h"
#include "host/app-handle.h"
#include "platform/confined-folder.h"

namespace hm {

// Answers the game root as text. `folder` is the install root as the install
// opened it; `counts` are the install's running counts after the last file.
Result<std::string> complete_install(AppHandle& app, const std::filesystem::path& root,
                                     platform::ConfinedFolder& folder, const GameManifest& manifest,
                                     const InstallCounts& counts);

}  // namespace hm
