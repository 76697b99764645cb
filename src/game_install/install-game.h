#pragma once
// The install_game command: manifest, verified downloads, progress, completion.
#include <optional>
#include <string>

#include "app-handle.h"
#include "json.h"
#include "result.h"

namespace hm {

struct InstallGameArgs {
  std::string manifest_url;
  std::string cdn_base_url;
  std::optional<std::string> install_root;
};

// Runs on a background task; answers the game root as a JSON string.
Result<json::Value> install_game(AppHandle& app, const InstallGameArgs& args);

}  // namespace hm
