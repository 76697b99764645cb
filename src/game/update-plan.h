#pragma once
// What an update changes: the server's build compared with the installed
// manifest, file by file, as Windows tells files apart.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "game/game-manifest.h"
#include "game/installed-manifest.h"

namespace hm {

struct UpdatePlan {
  // Positions in the server's manifest of the files to fetch: new ones, and
  // those whose size or digest differ from what is installed. Without an
  // installed manifest, every file (the update verifies them first).
  std::vector<std::size_t> fetch;
  std::uint64_t fetch_bytes = 0;  // declared sizes of `fetch`
  // Installed paths that the server's build no longer lists.
  std::vector<std::string> remove;
};

// A file counts as unchanged only when the server names its digest (a value
// that skips verification names none) and both size and digest match.
bool unchanged(const GameManifestEntry& entry, const InstalledFile& installed);

// The server's digest as the installed manifest writes one, or nothing when
// the entry is not verified.
std::optional<std::string> expected_digest(const GameManifestEntry& entry);

UpdatePlan plan_update(const GameManifest& server, const std::optional<InstalledManifest>& installed);

}  // namespace hm
