#pragma once
// Starting the game with the player's session, then closing the launcher.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "host/app-handle.h"
#include "json/json.h"
#include "state/session-files.h"

namespace hm {

std::optional<std::filesystem::path> packaged_working_dir(const std::filesystem::path& exe);

// Command.
Result<json::Value> launch_game(AppHandle& app, const std::string& game_install_path,
                                const GameSessionPayload& session);

}  // namespace hm
