#include "game/install-complete.h"

#include <algorithm>
#include <optional>
#include <system_error>

#include "game/install-locations.h"
#include "game/install-rules.h"
#include "platform/access-denied.h"
#include "platform/output-file.h"
#include "platform/platform.h"
#include "state/path-probe.h"

namespace hm {

namespace {

struct FileSize {
  bool readable = false;
  std::uintmax_t size = 0;
};

// Metadata following links; a folder counts as readable with size 0.
FileSize file_size_of(const std::optional<fs::path>& p) {
  if (!p) return {};
  std::error_code ec;
  auto st = fs::status(*p, ec);
  if (ec || !fs::exists(st)) return {};
  if (!fs::is_regular_file(st)) return {true, 0};
  auto size = fs::file_size(*p, ec);
  return {true, ec ? 0 : size};
}

// The executable path joined like a file entry: one that would leave the
// root counts as missing.
std::optional<fs::path> inside_root(const fs::path& root, std::string_view relative) {
  auto p = confined_path(root, relative);
  if (!p) return std::nullopt;
  return std::move(*p);
}

std::optional<fs::path> find_installed_exe(const fs::path& root, const std::string& executable,
                                           const std::optional<std::string>& install_dir) {
  auto candidate = inside_root(root, executable);
  if (file_size_of(candidate).size > kMinExecutableSize) return candidate;
  if (install_dir) {
    if (auto dir = inside_root(root, *install_dir)) {
      if (auto exe = find_exe_near(*dir)) return exe;
    }
  }
  return find_game_exe(root);
}

// Without a trailing separator: the C runtime's stat, under fs::equivalent on
// Windows, fails on a folder named with one, and a path below it would not
// start with it element by element.
fs::path trimmed(fs::path p) {
  while (p.has_relative_path() && p.filename().empty()) p = p.parent_path();
  return p;
}

// Writes the record file in its folder, reached without following a link.
platform::ConfinedError write_whole(platform::ConfinedFolder& folder, const fs::path& name,
                                    std::string_view text) {
  platform::OutputFile out;
  if (auto failed = folder.open_file(name, out, false)) return failed;
  if (auto ec = out.write_all(text)) return {ec, {}};
  return {out.close(), {}};
}

// The install root is the default root when both name the same folder on
// disk, however they are spelled (a trailing separator; letter case on Windows).
bool is_default_root(const fs::path& root) {
  auto default_root = default_install_root();
  if (!default_root) return false;
  std::error_code ec;
  return fs::equivalent(trimmed(*default_root), trimmed(root), ec) && !ec;
}

// Writes the install record. An install into another root (the user-folder
// choice) leaves itself unrecorded when the record's folder does not exist or
// the account may not write there; the settings still name its root. Any other
// failure fails the install.
Result<void> write_record(const fs::path& root, platform::ConfinedFolder& folder,
                          const InstalledGameRecord& record) {
  auto record_path = install_record_path();
  if (!record_path) return record_path.take_error();
  const std::string text = write_install_record_text(record);
  if (is_default_root(root)) {
    if (auto failed = write_whole(folder, record_path->filename(), text))
      return err(platform::error_text(failed));
    return {};
  }
  if (!probe::is_folder(record_path->parent_path())) return {};
  platform::ConfinedFolder record_folder;
  platform::ConfinedError failed{record_folder.open(record_path->parent_path()), {}};
  if (!failed) failed = write_whole(record_folder, record_path->filename(), text);
  if (failed) {
    if (failed.link.empty() && platform::is_access_denied(failed.ec)) return {};
    return err(platform::error_text(failed));
  }
  return {};
}

}  // namespace

Result<InstalledGameRecord> installed_game_record(const fs::path& root, platform::ConfinedFolder& folder,
                                                  const std::string& version, const std::string& executable,
                                                  const std::optional<std::string>& install_dir) {
  const std::string root_text = platform::path_to_text(root);
  auto exe = find_installed_exe(root, executable, install_dir);
  if (!exe) {
    auto candidate = inside_root(root, executable);
    std::string detail = "missing";
    if (file_size_of(candidate).readable) {
      detail = std::to_string(file_size_of(candidate).size / 1024) + " KB stub";
    }
    return err("Game executable not found after install under:\n  " + root_text + "\n\nManifest points at " +
               executable + " (" + detail + "). Expected a full binary under ...\\Binaries\\Win64\\.");
  }

  // Downloaded files are plain data (rw-r--r--); the program Play starts must
  // be runnable as an installed program is (rwxr-xr-x). Windows has no such bit.
  // It is reached as the install wrote it, through no link. One found above
  // the root (the search looks upward) is not this install's to change.
  const fs::path relative = exe->lexically_relative(trimmed(root));
  if (!relative.empty() && *relative.begin() != "..") {
    if (auto failed = folder.make_executable(relative)) return err(platform::error_text(failed));
  }

  return InstalledGameRecord{version, root_text, platform::path_to_text(*exe)};
}

Result<void> write_install_record(const fs::path& root, platform::ConfinedFolder& folder,
                                  const InstalledGameRecord& record) {
  return write_record(root, folder, record);
}

Result<std::string> complete_install(AppHandle& app, const fs::path& root, platform::ConfinedFolder& folder,
                                     const GameManifest& manifest, const WrittenFiles& written,
                                     const InstallCounts& counts) {
  auto record =
      installed_game_record(root, folder, manifest.version, manifest.executable, manifest.install_dir);
  if (!record) return record.take_error();
  // Before the record, as an update writes them.
  if (auto saved = save_installed_manifest(folder, manifest, written); !saved) return saved.take_error();
  if (auto saved = write_record(root, folder, *record); !saved) return saved.take_error();

  std::uint64_t bytes = std::max(counts.received_bytes, counts.total_bytes);
  emit_progress(app, "complete", "Game installed.", {bytes, bytes, counts.file_count, counts.file_count});
  return *record->game_root;
}

}  // namespace hm
