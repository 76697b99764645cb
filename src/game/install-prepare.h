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

// Commands.
Result<json::Value> prepare_game_install(AppHandle& app);
json::Value get_launch_args(AppHandle& app);

}  // namespace hm
