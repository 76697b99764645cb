#pragma once
// Starting the game with the player's session, then closing the launcher.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app-handle.h"
#include "json.h"
#include "result.h"
#include "session-files.h"

namespace hm {

std::optional<std::filesystem::path> packaged_working_dir(const std::filesystem::path& exe);

// Command.
Result<json::Value> launch_game(AppHandle& app, const std::string& game_install_path,
                                const GameSessionPayload& session);

}  // namespace hm
