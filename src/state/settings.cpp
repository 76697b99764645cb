#include "state/settings.h"

#include <array>

#include "platform/desktop-user.h"
#include "platform/platform.h"
#include "state/files.h"
#include "state/path-probe.h"

namespace hm {

namespace fs = std::filesystem;

namespace {

constexpr std::array<json::Field, 1> kSettingsFields{{
    {.name = "gameInstallPath", .required = false, .alias = "gameExePath"},
}};

}  // namespace

Result<fs::path> launcher_data_folder() {
  // The folder and everything in it are the player's: an elevated launcher
  // makes and reads them as the player, never following a link the player's
  // account placed there with its own rights.
  const platform::AsDesktopUser as_player;
  if (!as_player.ok()) return err(platform::kNoDesktopUser);
  auto base = platform::local_app_data();
  if (!base) return err("Could not resolve local app data directory");
  fs::path folder = *base / "Harrowmere";
  // Private whatever the umask: its settings decide what Play starts.
  if (auto made = create_folders(folder, true); !made) return made.take_error();
  return folder;
}

Result<fs::path> webview_storage_folder() {
  const platform::AsDesktopUser as_player;
  if (!as_player.ok()) return err(platform::kNoDesktopUser);
  auto folder = launcher_data_folder();
  if (!folder) return folder.take_error();
  // The web view keeps the identity client's refresh token here.
  const fs::path storage = *folder / "webview";
  if (auto made = create_folders(storage, true); !made) return made.take_error();
  return storage;
}

Result<fs::path> settings_file_path() {
  auto folder = launcher_data_folder();
  if (!folder) return folder.take_error();
  return *folder / "settings.json";
}

Result<LauncherSettings> read_settings(const json::Source& src, const json::Value& v) {
  LauncherSettings s;
  // The positional form: an array whose one element is the path.
  if (v.is_array()) {
    if (v.items().size() > 1) {
      if (src.text.empty()) {
        return err("invalid length " + std::to_string(v.items().size()) +
                   ", expected fewer elements in array");
      }
      // Read from text, the reader stops at the second element, as at any
      // unexpected character: a null marker placed just past its first byte.
      json::Value at;
      at.end = v.items()[1].begin + 1;
      return json::error_at(src, at, "trailing characters");
    }
    if (v.items().empty()) return s;
    auto path = json::read_string(src, v.items()[0]);
    if (!path) return path.take_error();
    s.game_install_path = std::move(*path);
    return s;
  }
  auto read = json::read_record(src, v, "LauncherSettings", kSettingsFields,
                                [&](std::size_t, const json::Value& field) -> Result<void> {
                                  auto path = json::read_string(src, field);
                                  if (!path) return path.take_error();
                                  s.game_install_path = std::move(*path);
                                  return {};
                                });
  if (!read) return read.take_error();
  return s;
}

Result<LauncherSettings> parse_settings(std::string_view text) {
  auto v = json::parse(text);
  if (!v) return v.take_error();
  return read_settings(json::Source{text}, *v);
}

std::string write_settings_text(const LauncherSettings& s) {
  json::Value v = json::Value::object();
  v.set("gameInstallPath", s.game_install_path);
  return json::write_pretty(v);
}

Result<LauncherSettings> load_settings() {
  const platform::AsDesktopUser as_player;
  if (!as_player.ok()) return err(platform::kNoDesktopUser);
  auto path = settings_file_path();
  if (!path) return path.take_error();
  // No readable metadata (normally: no file yet) means the defaults.
  if (!probe::exists(*path)) return LauncherSettings{};
  auto text = read_text_file(*path);
  if (!text) return text.take_error();
  return parse_settings(*text);
}

Result<void> save_settings(const LauncherSettings& s) {
  const platform::AsDesktopUser as_player;
  if (!as_player.ok()) return err(platform::kNoDesktopUser);
  auto path = settings_file_path();
  if (!path) return path.take_error();
  return write_file_atomic(*path, write_settings_text(s));
}

}  // namespace hm
