#pragma once
// The game manifest: the content server's description of a game build.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "game/manifest-file-list.h"

namespace hm {

struct GameManifest {
  std::string version;
  std::optional<std::string> install_dir;
  std::string executable;
  GameManifestFiles files;
};

// Strict reading: duplicate keys, missing required keys and wrong types reject
// the whole manifest; unknown keys are skipped. Errors are the JSON reader's.
Result<GameManifest> parse_game_manifest(std::string_view text);

// The same reading of a text pulled piece by piece (see json::Pull), which is
// never held whole: the same manifest, or the same error.
Result<GameManifest> read_game_manifest(const std::function<std::string_view()>& pull);

}  // namespace hm
