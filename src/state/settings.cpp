#include "state/settings.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "platform/desktop-user.h"
#include "platform/platform.h"
#include "state/files.h"
#include "state/path-probe.h"

namespace hm {

namespace fs = std::filesystem;

namespace {

Result<void> read_install_path(const json::Source& src, const json::Value& v, LauncherSettings& s) {
  auto path = json::read_string(src, v);
  if (!path) return path.take_error();
  s.game_install_path = std::move(*path);
  return {};
}

void write_install_path(const LauncherSettings& s, json::Value& record) {
  record.set("gameInstallPath", s.game_install_path);
}

constexpr std::string_view kLimitExpected = "a positive download speed limit in MB/s";

Result<void> read_download_limit(const json::Source& src, const json::Value& v, LauncherSettings& s) {
  double mbps = 0;
  switch (v.type()) {
    case json::Type::Int:
      mbps = static_cast<double>(v.as_i64());
      break;
    case json::Type::UInt:
      mbps = static_cast<double>(v.as_u64());
      break;
    case json::Type::Float:
      mbps = v.as_double();
      break;
    default:
      return json::error_at(
          src, v, "invalid type: " + json::describe(v) + ", expected " + std::string(kLimitExpected));
  }
  if (!(mbps > 0) || !std::isfinite(mbps))
    return json::error_at(
        src, v, "invalid value: " + json::describe(v) + ", expected " + std::string(kLimitExpected));
  s.download_limit_mbps = mbps;
  return {};
}

void write_download_limit(const LauncherSettings& s, json::Value& record) {
  if (!s.download_limit_mbps) return;
  const double mbps = *s.download_limit_mbps;
  // A whole number is written as one ("2", not "2.0").
  if (mbps == std::floor(mbps) && mbps < 9.0e15) {
    record.set("downloadLimitMBps", json::Value(static_cast<std::uint64_t>(mbps)));
  } else {
    record.set("downloadLimitMBps", json::Value(mbps));
  }
}

// Every setting, once: its key, how it is read and how it is written. The
// file, load_settings and save_settings all go through this table, so no
// writer can leave out a key that another one knows.
struct SettingsField {
  json::Field key;
  Result<void> (*read)(const json::Source&, const json::Value&, LauncherSettings&);
  void (*write)(const LauncherSettings&, json::Value&);  // sets the key when the field has a value
};

constexpr std::array<SettingsField, 2> kSettings{{
    {{.name = "gameInstallPath", .required = false, .alias = "gameExePath"},
     read_install_path,
     write_install_path},
    {{.name = "downloadLimitMBps"}, read_download_limit, write_download_limit},
}};

constexpr auto kSettingsKeys = [] {
  std::array<json::Field, kSettings.size()> keys{};
  for (std::size_t i = 0; i < kSettings.size(); ++i) keys[i] = kSettings[i].key;
  return keys;
}();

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
  if (auto made = platform::create_folders(folder, true); !made) return made.take_error();
  return folder;
}

Result<fs::path> webview_storage_folder() {
  const platform::AsDesktopUser as_player;
  if (!as_player.ok()) return err(platform::kNoDesktopUser);
  auto folder = launcher_data_folder();
  if (!folder) return folder.take_error();
  // The web view keeps the identity client's refresh token here.
  const fs::path storage = *folder / "webview";
  if (auto made = platform::create_folders(storage, true); !made) return made.take_error();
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
  auto read = json::read_record(src, v, "LauncherSettings", kSettingsKeys,
                                [&](std::size_t i, const json::Value& field) -> Result<void> {
                                  return kSettings[i].read(src, field, s);
                                });
  if (!read) return read.take_error();
  return s;
}

Result<LauncherSettings> parse_settings(std::string_view text) {
  auto v = json::parse(text);
  if (!v) return v.take_error();
  return read_settings(json::Source{text}, *v);
}

json::Value settings_value(const LauncherSettings& s) {
  json::Value v = json::Value::object();
  for (const SettingsField& f : kSettings) f.write(s, v);
  return v;
}

std::string write_settings_text(const LauncherSettings& s) { return json::write_pretty(settings_value(s)); }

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

Result<void> update_settings(const std::function<void(LauncherSettings&)>& change) {
  auto settings = load_settings();
  if (!settings) return settings.take_error();
  change(*settings);
  return save_settings(*settings);
}

std::optional<std::uint64_t> download_limit_bytes_per_second(const LauncherSettings& s) {
  if (!s.download_limit_mbps) return std::nullopt;
  const double bytes = *s.download_limit_mbps * 1e6;
  // Beyond any link's speed: no limit at all. Below a byte a second: one.
  if (bytes >= 1e18) return std::nullopt;
  return std::max<std::uint64_t>(1, static_cast<std::uint64_t>(bytes));
}

std::optional<std::uint64_t> saved_download_limit() {
  auto settings = load_settings();
  if (!settings) return std::nullopt;
  return download_limit_bytes_per_second(*settings);
}

}  // namespace hm
