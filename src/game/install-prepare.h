#pragma once
// Before an install: the write test of the install root, the administrator
// offer with its elevated relaunch, and the user-folder alternative.
#include <filesystem>
#include <string>
#include <vector>

#include "base/result.h"
#include "host/app-handle.h"
#include "json/json.h"

namespace hm {

inline constexpr const char* kInstallMarker = "--install-game";

bool install_root_writable(const std::filesystem::path& folder);
Result<std::filesystem::path> user_install_root();
std::string powershell_quote(std::string_view text);
Result<void> relaunch_elevated(AppHandle& app, const std::vector<std::string>& extra_args);

// After an elevated install or update into the default install root: the
// player gets modify rights on that root (and nothing above it), so that the
// player's own launcher updates, verifies and uninstalls it without asking
// again. A failure only means it asks again next time; it fails nothing.
void share_default_root_with_player(const std::filesystem::path& root);

// Commands.
Result<json::Value> prepare_game_install(AppHandle& app);
json::Value get_launch_args(AppHandle& app);

}  // namespace hm
