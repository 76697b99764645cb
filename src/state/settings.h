#pragma once
// The launcher's per-user data folder and its settings.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "base/result.h"
#include "json/json.h"

namespace hm {

struct LauncherSettings {
  std::string game_install_path;
  // Downloads go no faster than this many MB (1,000,000 bytes) a second;
  // none: as fast as they come. Positive when set.
  std::optional<double> download_limit_mbps;
};

// <local app data>/Harrowmere, created when missing, private to its owner
// (POSIX 0700, whatever the umask; an existing folder is closed too).
Result<std::filesystem::path> launcher_data_folder();
Result<std::filesystem::path> settings_file_path();
// The web view's storage under the data folder, private to the player.
Result<std::filesystem::path> webview_storage_folder();

// Reads the record from an already parsed value (a command argument) or from
// the settings file's text.
Result<LauncherSettings> read_settings(const json::Source& src, const json::Value& v);
Result<LauncherSettings> parse_settings(std::string_view text);
// The record as the file and load_settings give it: a key for every set field.
json::Value settings_value(const LauncherSettings& s);
std::string write_settings_text(const LauncherSettings& s);

Result<LauncherSettings> load_settings();
// Replaces the file with the record, whole.
Result<void> save_settings(const LauncherSettings& s);
// Loads the settings, lets `change` set what it owns and saves the result:
// the back end's own writers change their key and keep every other.
Result<void> update_settings(const std::function<void(LauncherSettings&)>& change);

// The speed limit in bytes a second, read when a download starts; none: no limit.
std::optional<std::uint64_t> download_limit_bytes_per_second(const LauncherSettings& s);
// The saved limit; none when there is none or the settings cannot be read
// (a download is not refused over its speed).
std::optional<std::uint64_t> saved_download_limit();

}  // namespace hm
