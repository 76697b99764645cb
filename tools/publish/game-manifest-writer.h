#pragma once
// The game manifest of a build folder, written exactly as the launcher reads
// it: every file with its download address, size and SHA-256, in a stable
// order, and nothing the launcher would refuse.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "base/result.h"
#include "minisign-sign.h"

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

// The text of the signature file (FILE.minisig) of a manifest's exact text:
// prehashed, as `minisign -S` signs, its trusted comment
// "timestamp:T	file:NAME	version:VERSION[	expires:YYYY-MM-DD]	hashed".
std::string game_manifest_signature(const SecretKey& key, std::string_view manifest_text,
                                    std::string_view file_name, std::string_view version,
                                    const std::optional<std::string>& expires, std::int64_t unix_time);

// Refuses an --expires value that is not a YYYY-MM-DD date, or names a day
// before the UTC day of `unix_time`: launchers would refuse the manifest.
Result<void> check_expiry_date(std::string_view date, std::int64_t unix_time);

// `path` with every byte outside the unreserved set and "/" percent-encoded.
std::string url_path(std::string_view path);

}  // namespace hm::publish
