#pragma once
// The install_game command: manifest, verified downloads, progress, completion.
#include <chrono>
#include <optional>
#include <string>

#include "base/result.h"
#include "game/game-manifest.h"
#include "game/manifest-fetch.h"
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

// One install (or update, or uninstall) per process at a time: they write
// one folder, and the page's own guard does not survive a reload.
class InstallSlot {
 public:
  InstallSlot();
  ~InstallSlot();
  InstallSlot(const InstallSlot&) = delete;
  InstallSlot& operator=(const InstallSlot&) = delete;
  bool held() const { return held_; }

 private:
  bool held_;
};

// The manifest fetched as an install fetches it: its deadline, size limit,
// certificate authorities, signature check and texts.
Result<VerifiedManifest> fetch_game_manifest(AppHandle& app, const std::string& url,
                                             std::chrono::milliseconds deadline);

}  // namespace hm
