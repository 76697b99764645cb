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

// Whether the game starts with the launcher's own rights. An unelevated
// launcher has nothing to give away. An elevated one gives its rights only to
// an executable under the machine's Program Files folder (as the system names
// it), which only administrators can change; any other starts with the
// desktop session's ordinary rights, as its path came from files the
// player's account can write.
bool game_gets_launcher_rights(const std::filesystem::path& exe);

// Command.
Result<json::Value> launch_game(AppHandle& app, const std::string& game_install_path,
                                const GameSessionPayload& session);

}  // namespace hm
