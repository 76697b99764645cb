#pragma once
// The installed manifest: what the last install or update put in the game
// root, kept beside the game (`.installed-manifest.json`) so that updates,
// verification and uninstall compare against it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "game/game-manifest.h"
#include "platform/confined-folder.h"

namespace hm {

struct InstalledFile {
  std::string path;  // as the manifest wrote it
  std::uint64_t size = 0;
  std::string sha256;  // 64 lowercase hexadecimal digits of what was written
};

struct InstalledManifest {
  std::string version;
  std::string executable;
  std::optional<std::string> install_dir;
  std::vector<InstalledFile> files;
};

// Keys in the order version, executable, installDir (left out when null),
// files; each file path, size, sha256. Two-space indent.
std::string write_installed_manifest_text(const InstalledManifest& m);
// Strict: anything but a whole, well-formed record is nothing.
std::optional<InstalledManifest> parse_installed_manifest(std::string_view text);

// From the server's manifest, with the digests and sizes of what was written
// (one per file, in manifest order).
InstalledManifest installed_from(const GameManifest& m, std::vector<InstalledFile> files);

std::optional<InstalledManifest> load_installed_manifest(platform::ConfinedFolder& root);
Result<void> save_installed_manifest(platform::ConfinedFolder& root, const InstalledManifest& m);

}  // namespace hm
