#include "game/install-locations.h"

#include <array>
#include <vector>

#include "base/utf8.h"
#include "game/game-root-files.h"
#include "platform/elevation.h"
#include "platform/platform.h"
#include "state/path-probe.h"
#include "state/settings.h"

namespace hm {

namespace {

constexpr std::array<const char*, 2> kProgramFilesVars = {"ProgramFiles", "ProgramFiles(x86)"};
constexpr const char* kProductFolder = "Harrowmere";
constexpr const char* kGameFolder = "game";
constexpr const char* kRecordFileName = ".install-record.json";
constexpr const char* kExeExtension = "exe";
// Tried only when the platform folder cannot be listed.
constexpr std::array<const char*, 4> kFallbackNames = {"MyProject-Win64-Shipping.exe", "MyProject.exe",
                                                       "Velmora-Win64-Shipping.exe", "Velmora.exe"};
constexpr int kUpwardDepth = 12;

bool is_game_exe(const fs::path& p) { return probe::larger_than(p, kMinExecutableSize); }

// Probing: a record that cannot be read (missing, a folder, unreadable) is absent.
std::optional<std::string> read_whole_file(const fs::path& p) {
  auto text = platform::read_file(p);
  if (!text) return std::nullopt;
  return std::move(*text);
}

// The entries of a folder; one that cannot be listed has none.
std::vector<fs::path> entries_of(const fs::path& folder) {
  auto names = platform::list_folder(folder);
  if (!names) return {};
  std::vector<fs::path> entries;
  for (const fs::path& name : *names) entries.push_back(folder / name);
  return entries;
}

}  // namespace

std::optional<InstalledGameRecord> parse_install_record(std::string_view text) {
  if (!utf8::valid(text)) return std::nullopt;
  auto parsed = json::parse(text);
  if (!parsed) return std::nullopt;
  static constexpr std::array<json::Field, 3> kFields = {{
      {"version", true},
      {"gameRoot", false},
      {"executable", true},
  }};
  const json::Source src{text};
  InstalledGameRecord record;
  auto read = json::read_record(src, *parsed, "InstalledGameRecord", kFields,
                                [&](std::size_t index, const json::Value& v) -> Result<void> {
                                  if (index == 1 && v.is_null()) return {};
                                  auto s = json::read_string(src, v);
                                  if (!s) return s.take_error();
                                  if (index == 0) record.version = std::move(*s);
                                  if (index == 1) record.game_root = std::move(*s);
                                  if (index == 2) record.executable = std::move(*s);
                                  return {};
                                });
  if (!read) return std::nullopt;
  return record;
}

Result<fs::path> program_files_dir() {
  if (platform::process_elevated()) {
    // The variables are the player's to set (a user variable overrides the
    // machine's): an elevated launcher asks the system.
    auto known = platform::program_files_folder();
    if (!known) return err("Could not resolve Program Files directory");
    return *known / kProductFolder;
  }
  for (const char* name : kProgramFilesVars) {
    auto value = platform::env_var(name);
    if (!value) continue;
    // An empty or relative value would put the machine-wide folder under the
    // current directory: it counts as unset.
    fs::path base = platform::path_from_text(*value);
    if (base.is_absolute()) return base / kProductFolder;
  }
  return err("Could not resolve Program Files directory");
}

Result<fs::path> default_install_root() {
  auto product = program_files_dir();
  if (!product) return product.take_error();
  return *product / kGameFolder;
}

Result<fs::path> install_record_path() {
  auto root = default_install_root();
  if (!root) return root.take_error();
  return *root / kRecordFileName;
}

std::optional<InstalledGameRecord> read_install_record() {
  auto path = install_record_path();
  if (!path) return std::nullopt;
  auto text = read_whole_file(*path);
  if (!text) return std::nullopt;
  return parse_install_record(*text);
}

std::string write_install_record_text(const InstalledGameRecord& r) {
  json::Value v = json::Value::object();
  v.set("version", r.version);
  if (r.game_root) v.set("gameRoot", *r.game_root);
  v.set("executable", r.executable);
  return json::write_pretty(v);
}

std::optional<fs::path> record_executable() {
  auto record = read_install_record();
  if (!record) return std::nullopt;
  fs::path exe = platform::path_from_text(record->executable);
  if (!is_game_exe(exe)) return std::nullopt;
  return exe;
}

std::optional<fs::path> record_game_root() {
  auto record = read_install_record();
  if (!record) return std::nullopt;
  if (record->game_root) {
    fs::path root = platform::path_from_text(*record->game_root);
    if (probe::is_folder(root)) return root;
  }
  auto fallback = default_install_root();
  if (fallback && probe::is_folder(*fallback)) return *fallback;
  return std::nullopt;
}

std::optional<fs::path> find_exe_in_project(const fs::path& folder) {
  const fs::path bin = folder / "Binaries" / "Win64";
  if (!probe::is_folder(bin)) return std::nullopt;

  const fs::path::string_type wanted = fs::path(kExeExtension).native();
  for (const fs::path& entry : entries_of(bin)) {
    if (probe::extension_of(entry) == wanted && is_game_exe(entry)) return entry;
  }
  for (const char* name : kFallbackNames) {
    fs::path candidate = bin / name;
    if (is_game_exe(candidate)) return candidate;
  }
  return std::nullopt;
}

std::optional<fs::path> find_exe_near(const fs::path& folder) {
  if (auto exe = find_exe_in_project(folder)) return exe;
  for (const fs::path& entry : entries_of(folder)) {
    if (!probe::is_folder(entry)) continue;
    if (auto exe = find_exe_in_project(entry)) return exe;
  }
  return std::nullopt;
}

std::optional<fs::path> find_game_exe(const fs::path& path) {
  fs::path dir = probe::folder_of(path);
  for (int i = 0; i < kUpwardDepth; ++i) {
    if (auto exe = find_exe_near(dir)) return exe;
    auto up = probe::parent(dir);
    if (!up) break;
    dir = std::move(*up);
  }
  return std::nullopt;
}

Result<GameTarget> resolve_game_target(std::string_view configured) {
  const std::string_view t = utf8::trim_white_space(configured);

  if (t.empty()) {
    if (auto exe = record_executable()) {
      auto root = record_game_root();
      if (!root) return err("Game install record is incomplete.");
      return GameTarget{*root, *exe};
    }
    auto root = default_install_root();
    if (!root || !probe::exists(*root)) return err("Game is not installed.");
    auto exe = find_game_exe(*root);
    if (!exe)
      return err("No game executable under default install folder:\n  " + platform::path_to_text(*root));
    return GameTarget{*root, *exe};
  }

  const fs::path path = platform::path_from_text(t);
  if (!probe::exists(path)) {
    const std::string not_found = "Game folder not found:\n  " + std::string(t) +
                                  "\n\nUse Install or choose the folder in Settings "
                                  "(e.g. C:\\Program Files\\Harrowmere\\game).";
    auto root = default_install_root();
    if (!root || !probe::exists(*root)) return err(not_found);
    auto exe = find_game_exe(*root);
    if (!exe) return err(not_found);
    return GameTarget{*root, *exe};
  }

  if (is_game_exe(path)) {
    // <root>/<Project>/Binaries/Win64/<Game>.exe: the project folder is three up.
    std::optional<fs::path> ancestor = path;
    for (int i = 0; i < 3 && ancestor; ++i) ancestor = probe::parent(*ancestor);
    return GameTarget{ancestor ? *ancestor : probe::folder_of(path), path};
  }

  auto exe = find_game_exe(path);
  if (!exe) {
    return err("No game executable found under:\n  " + std::string(t) +
               "\n\nExpected layout: ...\\<Project>\\Binaries\\Win64\\<Game>.exe");
  }
  return GameTarget{probe::folder_of(path), *exe};
}

Result<json::Value> get_game_install_status() {
  auto settings = load_settings();
  if (!settings) return settings.take_error();

  std::optional<GameTarget> target;
  if (auto exe = record_executable()) {
    if (auto root = record_game_root()) target = GameTarget{*root, *exe};
  } else if (auto resolved = resolve_game_target(settings->game_install_path)) {
    target = std::move(*resolved);
  }
  // Half an update is no installed game: the next update or launch finishes it.
  if (target && commit_intent_stands(target->game_root)) target.reset();

  json::Value manifest_version;
  if (auto record = read_install_record()) manifest_version = record->version;

  json::Value status = json::Value::object();
  status.set("installed", target.has_value());
  status.set("gameRoot", target ? platform::path_to_text(target->game_root) : std::string());
  status.set("exePath", target ? platform::path_to_text(target->executable) : std::string());
  status.set("manifestVersion", std::move(manifest_version));
  return status;
}

Result<json::Value> pick_game_install_folder(AppHandle& app) {
  auto chosen = app.pick_folder(FolderDialog{"Select game install folder", std::nullopt});
  if (!chosen) return json::Value();
  return json::Value(*chosen);
}

}  // namespace hm
