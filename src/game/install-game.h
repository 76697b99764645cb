#pragma once
// The install_game command: manifest, verified downloads, progress, completion.
#include <chrono>
#include <optional>
#include <string>

#include "base/result.h"
#include "host/app-handle.h"
#include "json/json.h"

namespace hm {

struct InstallGameArgs {
  std::string manifest_url;
  std::string cdn_base_url;
  std::optional<std::string> install_root;
};

// Runs on a background task; answers the game root as a JSON string.
Result<json::Value> install_game(AppHandle& app, const InstallGameArgs& args);

// Whole-request deadlines of the two HTTP clients of an install.
struct InstallDeadlines {
  std::chrono::milliseconds manifest{std::chrono::seconds(120)};
  std::chrono::milliseconds download{std::chrono::seconds(3600)};
};

// install_game with other deadlines (tests use short ones).
Result<json::Value> install_game(AppHandle& app, const InstallGameArgs& args,
                                 const InstallDeadlines& deadlines);

}  // namespace hm
