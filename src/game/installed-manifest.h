#pragma once
// The installed manifest: what the last install or update put in the game
// root, kept beside the game (`.installed-manifest.json`) so that updates,
// verification and uninstall compare against it.
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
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

// What an install wrote beyond what its manifest says, in manifest order: each
// file's size, and its digest only where the manifest names none that the
// bytes were checked against (an entry without one, or with one that skips
// verification).
struct WrittenFiles {
  std::vector<std::uint64_t> sizes;
  std::vector<std::pair<std::size_t, std::array<std::uint8_t, 32>>> digests;  // by position, ascending
};

// Notes what was written for the i-th file (positions in ascending order):
// `actual_hex` is its digest, `manifest_sha256` what the manifest names.
void record_written(WrittenFiles& written, std::size_t i, std::uint64_t size,
                    const std::optional<std::string>& manifest_sha256, std::string_view actual_hex);

// One file as the writer takes it.
struct InstalledFileText {
  std::string_view path;
  std::uint64_t size = 0;
  std::string_view sha256;
};

// Keys in the order version, executable, installDir (left out when null),
// files; each file path, size, sha256. Two-space indent.
std::string write_installed_manifest_text(const InstalledManifest& m);

// The same text, handed to `write` in pieces of some KiB as it is made, so that
// a long list is never held whole; `file(i, scratch)` gives the i-th of
// `count` files (its texts may point into `scratch`). Stops at the first error
// `write` answers.
using TextSink = std::function<std::error_code(std::string_view)>;
using InstalledFileSource = std::function<InstalledFileText(std::size_t i, std::string& scratch)>;
std::error_code write_installed_manifest(std::string_view version, std::string_view executable,
                                         const std::optional<std::string>& install_dir, std::size_t count,
                                         const InstalledFileSource& file, const TextSink& write);
// Strict: anything but a whole, well-formed record is nothing.
std::optional<InstalledManifest> parse_installed_manifest(std::string_view text);

// From the server's manifest, with the digests and sizes of what was written
// (one per file, in manifest order).
InstalledManifest installed_from(const GameManifest& m, std::vector<InstalledFile> files);

std::optional<InstalledManifest> load_installed_manifest(platform::ConfinedFolder& root);
// The same reading and checks, keeping the build's fields only (`files` left
// empty): for a step that needs the version and the executable of a long list.
std::optional<InstalledManifest> load_installed_build(platform::ConfinedFolder& root);
Result<void> save_installed_manifest(platform::ConfinedFolder& root, const InstalledManifest& m);
// The record of an install: `m`'s files with what `written` says of each.
Result<void> save_installed_manifest(platform::ConfinedFolder& root, const GameManifest& m,
                                     const WrittenFiles& written);
// The installed manifest as an update's commit keeps it, at `relative` below the root.
Result<void> save_installed_manifest_at(platform::ConfinedFolder& root, const std::filesystem::path& relative,
                                        const InstalledManifest& m);

}  // namespace hm
