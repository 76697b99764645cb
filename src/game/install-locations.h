#pragma once
// Where the game lives and how its executable is found: the Program Files
// base, the default install root, the install record, executable discovery,
// resolution of a configured game path, and the install status.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/result.h"
#include "host/app-handle.h"
#include "json/json.h"

namespace hm {

namespace fs = std::filesystem;

inline constexpr std::uintmax_t kMinExecutableSize = 1'000'000;  // strictly greater counts

struct InstalledGameRecord {
  std::string version;
  std::optional<std::string> game_root;
  std::string executable;
};

struct GameTarget {
  fs::path game_root;
  fs::path executable;
};

Result<fs::path> program_files_dir();     // <base>/Harrowmere
Result<fs::path> default_install_root();  // <base>/Harrowmere/game
Result<fs::path> install_record_path();   // <default root>/.install-record.json
// The record's text as read_install_record reads it: nothing for anything but
// a valid record.
std::optional<InstalledGameRecord> parse_install_record(std::string_view text);
std::optional<InstalledGameRecord> read_install_record();
std::string write_install_record_text(const InstalledGameRecord& r);
std::optional<fs::path> record_executable();
std::optional<fs::path> record_game_root();

std::optional<fs::path> find_exe_in_project(const fs::path& folder);
std::optional<fs::path> find_exe_near(const fs::path& folder);
std::optional<fs::path> find_game_exe(const fs::path& path);
Result<GameTarget> resolve_game_target(std::string_view configured);

// Commands.
Result<json::Value> get_game_install_status();
Result<json::Value> pick_game_install_folder(AppHandle& app);

}  // namespace hm
