/*
 * Decides what an update fetches and removes by matching server entries with installed files under
 * the key from same_file_key, which turns both Data/A.pak and data\a.PAK into DATA\A.PAK.
 */
#include "game/update-plan.h"

#include <limits>
#include <unordered_map>

#include "base/same-file.h"
#include "game/install-rules.h"

namespace hm {

std::optional<std::string> expected_digest(const GameManifestEntry& entry) {
  if (!has_digest(entry.sha256())) return std::nullopt;
  return entry.sha256_lower();
}

bool unchanged(const GameManifestEntry& entry, const InstalledFile& installed) {
  auto digest = expected_digest(entry);
  return digest && *digest == installed.sha256 && entry.size == installed.size;
}

UpdatePlan plan_update(const GameManifest& server, const std::optional<InstalledManifest>& installed) {
  UpdatePlan plan;
  // The pointers lead into installed->files, so that list must not change while the map is in use.
  std::unordered_map<std::string, const InstalledFile*> before;
  if (installed) {
    before.reserve(installed->files.size());
    for (const auto& f : installed->files) before.emplace(same_file_key(f.path), &f);
  }
  std::unordered_map<std::string, bool> listed;
  listed.reserve(server.files.size());
  for (std::size_t i = 0; i < server.files.size(); ++i) {
    const GameManifestEntry entry = server.files[i];
    std::string key = same_file_key(entry.path);
    // Looked up first, because the next line moves the key away.
    auto it = before.find(key);
    listed.emplace(std::move(key), true);
    if (installed && it != before.end() && unchanged(entry, *it->second)) continue;
    plan.fetch.push_back(i);
    // Adds at most what still fits, so the sum stops at the 64-bit maximum instead of wrapping:
    // with 10 left, an entry of 25 adds 10.
    plan.fetch_bytes += std::min(entry.size, std::numeric_limits<std::uint64_t>::max() - plan.fetch_bytes);
  }
  if (installed) {
    for (const auto& f : installed->files) {
      if (!listed.contains(same_file_key(f.path))) plan.remove.push_back(f.path);
    }
  }
  return plan;
}

}  // namespace hm
