/*
 * Maps the page's command names to handlers and runs the one asked for. dispatch looks the name up
 * in kCommands and, by the row's flag, either calls the handler at once or spawns a task for it.
 * The handlers share one signature so that the table can hold plain function pointers. Those that
 * take arguments read them first, return the first failure as their error, and only then call the
 * function that does the work.
 */
#include "app/commands.h"

#include <memory>
#include <optional>
#include <utility>

#include "app/args.h"
#include "app/file-dialogs.h"
#include "game/game-launch.h"
#include "game/game-update.h"
#include "game/install-game.h"
#include "game/install-locations.h"
#include "game/install-prepare.h"
#include "game/uninstall-game.h"
#include "state/session-files.h"
#include "state/settings.h"

namespace hm {

namespace {

using Handler = Result<json::Value> (*)(AppHandle&, const Args&);

Result<json::Value> cmd_load_settings(AppHandle&, const Args&) {
  auto s = load_settings();
  if (!s) return s.take_error();
  return settings_value(*s);
}

Result<json::Value> cmd_save_settings(AppHandle&, const Args& a) {
  // The whole record must read without error before save_settings is reached, so a malformed one
  // changes nothing.
  auto s = a.record("settings", read_settings);
  if (!s) return s.take_error();
  if (auto saved = save_settings(*s); !saved) return saved.take_error();
  return json::Value();
}

Result<json::Value> cmd_write_session_file(AppHandle&, const Args& a) {
  auto p = a.record("session", read_session_payload);
  if (!p) return p.take_error();
  return write_session_file(*p);
}

Result<json::Value> cmd_save_session_file_for_editor(AppHandle& app, const Args& a) {
  auto p = a.record("session", read_session_payload);
  if (!p) return p.take_error();
  // Comes after the session is read, so a malformed session is reported first, even in an elevated
  // launcher.
  if (auto allowed = file_dialogs_allowed(); !allowed) return allowed.take_error();
  return save_session_file_for_editor(app, *p);
}

Result<json::Value> cmd_get_game_install_status(AppHandle&, const Args&) { return get_game_install_status(); }

Result<json::Value> cmd_pick_game_install_folder(AppHandle& app, const Args&) {
  if (auto allowed = file_dialogs_allowed(); !allowed) return allowed.take_error();
  return pick_game_install_folder(app);
}

Result<json::Value> cmd_prepare_game_install(AppHandle& app, const Args&) {
  return prepare_game_install(app);
}

Result<json::Value> cmd_install_game(AppHandle& app, const Args& a) {
  // The arguments are read in turn and the first bad one ends the call: with both addresses
  // absent, the error names only manifestUrl.
  auto manifest_url = a.required_text("manifestUrl");
  if (!manifest_url) return manifest_url.take_error();
  auto cdn_base_url = a.required_text("cdnBaseUrl");
  if (!cdn_base_url) return cdn_base_url.take_error();
  // Absent or null is no error here: it reaches install_game as an empty optional.
  auto install_root = a.optional_text("installRoot");
  if (!install_root) return install_root.take_error();
  return install_game(app, InstallGameArgs{.manifest_url = std::move(*manifest_url),
                                           .cdn_base_url = std::move(*cdn_base_url),
                                           .install_root = std::move(*install_root)});
}

Result<json::Value> cmd_check_game_update(AppHandle& app, const Args& a) {
  auto manifest_url = a.required_text("manifestUrl");
  if (!manifest_url) return manifest_url.take_error();
  return check_game_update(app, *manifest_url);
}

Result<json::Value> cmd_update_game(AppHandle& app, const Args& a) {
  auto manifest_url = a.required_text("manifestUrl");
  if (!manifest_url) return manifest_url.take_error();
  auto cdn_base_url = a.required_text("cdnBaseUrl");
  if (!cdn_base_url) return cdn_base_url.take_error();
  // Absent or null reads as false, so the flag is set only when the page passes true.
  auto verify = a.optional_bool("verify");
  if (!verify) return verify.take_error();
  return update_game(app, UpdateGameArgs{.manifest_url = std::move(*manifest_url),
                                         .cdn_base_url = std::move(*cdn_base_url),
                                         .verify = *verify});
}

Result<json::Value> cmd_uninstall_game(AppHandle& app, const Args&) { return uninstall_game(app); }

Result<json::Value> cmd_launch_game(AppHandle& app, const Args& a) {
  auto path = a.required_text("gameInstallPath");
  if (!path) return path.take_error();
  // Both arguments are read before launch_game is called, so a bad session launches nothing.
  auto session = a.record("session", read_session_payload);
  if (!session) return session.take_error();
  return launch_game(app, *path, *session);
}

Result<json::Value> cmd_get_launch_args(AppHandle& app, const Args&) { return get_launch_args(app); }

struct Command {
  std::string_view name;
  Handler run;
  bool background;  // runs as a task on the executor instead of in the dispatcher
};

// Names must be unique, since dispatch stops at the first match. A handler that shows a dialog
// needs true, because the dialog blocks its thread until the player answers and would hold up the
// dispatcher.
constexpr Command kCommands[] = {
    {"load_settings", cmd_load_settings, false},
    {"save_settings", cmd_save_settings, false},
    {"write_session_file", cmd_write_session_file, false},
    {"save_session_file_for_editor", cmd_save_session_file_for_editor, true},
    {"get_game_install_status", cmd_get_game_install_status, false},
    {"pick_game_install_folder", cmd_pick_game_install_folder, true},
    {"prepare_game_install", cmd_prepare_game_install, true},
    {"install_game", cmd_install_game, true},
    {"launch_game", cmd_launch_game, false},
    {"check_game_update", cmd_check_game_update, true},
    {"update_game", cmd_update_game, true},
    {"uninstall_game", cmd_uninstall_game, true},
    {"get_launch_args", cmd_get_launch_args, false},
};

}  // namespace

// True says that the command exists, not that it succeeded: a handler's failure travels through
// the reply. Names match exactly, so "Install_Game" finds no row and gives false.
bool dispatch(AppHandle& app, std::string_view name, const json::Value& args, Reply reply) {
  for (const Command& c : kCommands) {
    if (c.name != name) continue;
    if (!c.background) {
      // This lambda borrows the caller's arguments, which holds only because it runs before
      // dispatch returns.
      answer_guarded(reply, [&](const Reply& answer) { answer(c.run(app, Args(c.name, args))); });
    } else {
      // The task owns copies: the caller's arguments and reply may be gone by the time it runs.
      spawn_answering(app, std::move(reply),
                      [&app, run = c.run, command = c.name, args = args](const Reply& answer) {
                        // Args keeps a view and a reference, so it is built inside the task, over
                        // the task's own copy of the arguments. The command name can stay a view
                        // because it points into the table, not at the caller's text. app is only
                        // borrowed and must outlive the task.
                        answer(run(app, Args(command, args)));
                      });
    }
    return true;
  }
  return false;
}

std::string not_found_text(std::string_view name) { return "Command " + std::string(name) + " not found"; }

}  // namespace hm
