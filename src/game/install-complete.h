#pragma once
// The end of a successful install: find the executable in what was installed,
// record the install, and send the final progress event.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "game/game-manifest.h"
#include "game/install-locations.h"
#include "game/install-progress.h"
#include "game/installed-manifest.h"
#include "host/app-handle.h"
#include "platform/confined-folder.h"

namespace hm {

// Answers the game root as text. `folder` is the install root as the install
// opened it; `written` what each file's download wrote, in manifest order;
// `counts` are the install's running counts after the last file.
Result<std::string> complete_install(AppHandle& app, const std::filesystem::path& root,
                                     platform::ConfinedFolder& folder, const GameManifest& manifest,
                                     const WrittenFiles& written, const InstallCounts& counts);

// What an install and an update do once the build's files are in place: find
// the executable (as the install's completion does, with its texts) and make
// it runnable. Answers the record that describes the build.
Result<InstalledGameRecord> installed_game_record(const std::filesystem::path& root,
                                                  platform::ConfinedFolder& folder,
                                                  const std::string& version, const std::string& executable,
                                                  const std::optional<std::string>& install_dir);

// Writes the install record as an install does (the user-folder rules included).
Result<void> write_install_record(const std::filesystem::path& root, platform::ConfinedFolder& folder,
                                  const InstalledGameRecord& record);

}  // namespace hm
