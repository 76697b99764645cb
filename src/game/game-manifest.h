#pragma once
// The game manifest: the content server's description of a game build.
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace hm {

struct GameManifestFile {
  std::string path;        // relative to the install root, as written (Windows or POSIX separators)
  std::string url;         // absolute http(s) URL, or relative to the content server's base URL
  std::uint64_t size = 0;  // declared; feeds the progress total only
  std::optional<std::string> sha256;
};

struct GameManifest {
  std::string version;
  std::optional<std::string> install_dir;
  std::string executable;
  // A deque: grown one block at a time, a long list never needs a second copy
  // of itself while it is read.
  std::deque<GameManifestFile> files;
};

// Strict reading: duplicate keys, missing required keys and wrong types reject
// the whole manifest; unknown keys are skipped. Errors are the JSON reader's.
Result<GameManifest> parse_game_manifest(std::string_view text);

// The same reading of a text pulled piece by piece (see json::Pull), which is
// never held whole: the same manifest, or the same error.
Result<GameManifest> read_game_manifest(const std::function<std::string_view()>& pull);

}  // namespace hm
