#include "install-complete.h"

#include <algorithm>
#include <optional>
#include <system_error>

#include "install-locations.h"
#include "install-rules.h"
#include "output-file.h"
#include "platform.h"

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

std::optional<fs::path> find_installed_exe(const fs::path& root, const GameManifest& manifest) {
  auto candidate = inside_root(root, manifest.executable);
  if (file_size_of(candidate).size > kMinExecutableSize) return candidate;
  if (manifest.install_dir) {
    if (auto dir = inside_root(root, *manifest.install_dir)) {
      if (auto exe = find_exe_near(*dir)) return exe;
    }
  }
  return find_game_exe(root);
}

std::error_code write_whole(const fs::path& p, std::string_view text) {
  platform::OutputFile out;
  if (auto ec = out.open_truncate(p)) return ec;
  if (auto ec = out.write_all(text)) return ec;
  return out.close();
}

bool same_path(const fs::path& a, const fs::path& b) { return a.lexically_normal() == b.lexically_normal(); }

}  // namespace

Result<std::string> complete_install(AppHandle& app, const fs::path& root, const GameManifest& manifest,
                                     const InstallCounts& counts) {
  const std::string root_text = platform::path_to_text(root);
  auto exe = find_installed_exe(root, manifest);
  if (!exe) {
    auto candidate = inside_root(root, manifest.executable);
    std::string detail = "missing";
    if (file_size_of(candidate).readable) {
      detail = std::to_string(file_size_of(candidate).size / 1024) + " KB stub";
    }
    return err("Game executable not found after install under:\n  " + root_text + "\n\nManifest points at " +
               manifest.executable + " (" + detail +
               "). Expected a full binary under ...\\Binaries\\Win64\\.");
  }

  InstalledGameRecord record{manifest.version, root_text, platform::path_to_text(*exe)};
  // The record lives only in the default root, where the status readers look.
  // An install elsewhere (the user-folder choice) may have no right to write
  // there; it then goes unrecorded, and the settings still name its root.
  auto default_root = default_install_root();
  bool into_default = default_root && same_path(*default_root, root);
  auto record_path = install_record_path();
  if (!record_path) {
    if (into_default) return record_path.take_error();
  } else if (auto ec = write_whole(*record_path, write_install_record_text(record))) {
    if (into_default) return err(platform::error_text(ec));
  }

  std::uint64_t bytes = std::max(counts.received_bytes, counts.total_bytes);
  emit_progress(app, "complete", "Game installed.", {bytes, bytes, counts.file_count, counts.file_count});
  return root_text;
}

}  // namespace hm
