#pragma once
// The game manifest of a build folder, written exactly as the launcher reads
// it: every file with its download address, size and SHA-256, in a stable
// order, and nothing the launcher would refuse.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "base/result.h"

namespace hm::publish {

struct GameBuild {
  std::filesystem::path folder;  // the packaged build: <Project>/Binaries/Win64/*.exe, Engine/…
  std::string url_base;  // "https://cdn…/downloads/game/files" or a prefix such as "downloads/game/files"
  std::string version;   // SemVer
  std::optional<std::string> executable;   // relative; found as the launcher finds it when not given
  std::optional<std::string> install_dir;  // relative; written as `installDir`
  std::function<void(const std::string&)> progress;  // one line at a time, for long hashing
};

// The manifest's text (two-space indent, no final line break).
Result<std::string> game_manifest_text(const GameBuild& build);

// `path` with every byte outside the unreserved set and "/" percent-encoded.
std::string url_path(std::string_view path);

}  // namespace hm::publish
