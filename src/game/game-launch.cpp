#include "game/game-launch.h"

#include <chrono>
#include <system_error>

#include "game/game-update.h"
#include "game/install-locations.h"
#include "platform/elevation.h"
#include "platform/platform.h"
#include "state/path-probe.h"

namespace hm {

namespace fs = std::filesystem;

namespace {

constexpr const char* kEngineFolder = "Engine";
constexpr int kEngineSearchDepth = 10;
constexpr auto kCloseDelay = std::chrono::milliseconds(400);

// The argument has its backslashes turned into slashes, so C:\a\s.json is passed as C:/a/s.json;
// the environment variable keeps the path as written. Optional session values that are absent add
// no argument at all.
std::vector<std::string> game_arguments(const GameSessionPayload& session, const std::string& session_path) {
  std::string forward = session_path;
  for (char& c : forward) {
    if (c == '\\') c = '/';
  }
  std::vector<std::string> args = {"-Uid=" + session.uid, "-SessionFile=" + forward, "-LaunchedFromLauncher"};
  if (session.raid_id) args.push_back("-RaidId=" + *session.raid_id);
  if (session.server_ip) args.push_back("-ServerIP=" + *session.server_ip);
  if (session.server_port) args.push_back("-ServerPort=" + std::to_string(*session.server_port));
  return args;
}

// The game is already running: the launcher closes whether or not a thread
// can be spared for the delay.
void close_launcher_soon(AppHandle& app) {
  try {
    app.request_exit_after(0, kCloseDelay);
  } catch (const std::system_error&) {
    app.request_exit(0);
  }
}

}  // namespace

// Looks for the nearest folder holding Engine, starting with the executable's own and checking at
// most ten. For C:\G\Engine beside C:\G\Bin\x.exe the answer is C:\G.
std::optional<fs::path> packaged_working_dir(const fs::path& exe) {
  auto dir = probe::parent(exe);
  if (!dir) return std::nullopt;
  const fs::path own_folder = *dir;
  for (int i = 0; i < kEngineSearchDepth; ++i) {
    if (probe::is_folder(*dir / kEngineFolder)) return *dir;
    dir = probe::parent(*dir);
    if (!dir) return std::nullopt;
  }
  return own_folder;
}

Result<json::Value> launch_game(AppHandle& app, const std::string& game_install_path,
                                const GameSessionPayload& session) {
  // A game is never started over half an update.
  if (auto finished = finish_interrupted_update(game_install_path); !finished) return finished.take_error();
  auto target = resolve_game_target(game_install_path);
  if (!target) return target.take_error();
  const fs::path& exe = target->executable;

  auto working_dir = packaged_working_dir(exe);
  if (!working_dir) {
    return err("Could not determine packaged game working directory for:\n  " + platform::path_to_text(exe));
  }

  auto session_file = session_file_path();
  if (!session_file) return session_file.take_error();
  auto session_path = write_session_payload(session, *session_file);
  if (!session_path) return session_path.take_error();

  platform::ProcessSpec process;
  // Absolute, so a bare name is never looked up on the search path and a
  // relative one does not depend on the game's working folder.
  std::error_code ec;
  process.program = fs::absolute(exe, ec);
  if (ec) process.program = exe;
  process.args = game_arguments(session, *session_path);
  process.working_dir = *working_dir;
  process.extra_env = std::make_pair(std::string(kSessionEnvVar), *session_path);
  // An elevated launcher gives the game no rights of its own, wherever it
  // lies: the game's path and the session came from the player's account,
  // and the game is the player's program. The desktop shell starts it with
  // the player's ordinary rights, or nothing starts it.
  process.as_desktop_user = platform::process_elevated();
  auto started = platform::start_process(process);
  if (!started) {
    return err("Failed to start game: " + started.error() + "\n\nExe: " + platform::path_to_text(exe) +
               "\nWorking dir: " + platform::path_to_text(*working_dir));
  }

  close_launcher_soon(app);
  return json::Value(platform::path_to_text(exe));
}

}  // namespace hm
