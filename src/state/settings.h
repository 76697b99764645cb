#pragma once
// The launcher's per-user data folder and the player's settings in it.
#include <filesystem>
#include <string>

#include "base/result.h"
#include "json/json.h"

namespace hm {

struct LauncherSettings {
  std::string game_install_path;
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
std::string write_settings_text(const LauncherSettings& s);

Result<LauncherSettings> load_settings();
Result<void> save_settings(const LauncherSettings& s);

}  // namespace hm
