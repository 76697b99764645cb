#pragma once
// Game updates: the server's build compared with the installed one
// (check_game_update), and brought in with only what changed fetched, staged
// beside the game and committed in one step (update_game).
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "game/install-game.h"
#include "host/app-handle.h"
#include "json/json.h"
#include "platform/desktop-user.h"

namespace hm {

// The elevated copy's marker: it runs the update it was started for.
inline constexpr const char* kUpdateMarker = "--update-game";

struct UpdateGameArgs {
  std::string manifest_url;
  std::string cdn_base_url;
  bool verify = false;  // hash every listed file and fetch what differs: the repair
};

// The game root that updates, verification and uninstall work on: the
// install status's root, else that of the settings' path, else one where an
// interrupted commit stands.
Result<std::filesystem::path> installed_game_root();

// An elevated launcher works in the default install root with its own
// rights, and in any other game root (a folder of the player's, where the
// player's account can place links) only as the player: `as_player` then
// holds that scope. Fails when no desktop user can be reached.
Result<void> act_for_root(const std::filesystem::path& root,
                          std::optional<platform::AsDesktopUser>& as_player);

// Finishes an interrupted commit under the game root that `configured` (the
// launch's game path) and the record name, before anything starts the game.
Result<void> finish_interrupted_update(std::string_view configured);

// Commands; they run on background tasks. An update of a root the player's
// account cannot write (an install made under Program Files by an elevated
// copy) asks to restart the launcher elevated with kUpdateMarker, as an
// install does, and answers {"action": "relaunching"} or fails when declined.
Result<json::Value> check_game_update(AppHandle& app, const std::string& manifest_url,
                                      const InstallDeadlines& deadlines = {});
Result<json::Value> update_game(AppHandle& app, const UpdateGameArgs& args,
                                const InstallDeadlines& deadlines = {});

}  // namespace hm
