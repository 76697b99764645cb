#pragma once
// Downloads an update file into memory, reporting "Started", one "Progress"
// per chunk and "Finished" as `{"event": …, "data": …}` messages ("Finished"
// has no `data`), then verifies its signature.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "host/config.h"
#include "json/json.h"
#include "updater/manifest.h"

namespace hm::updater {

using EventSink = std::function<void(const json::Value&)>;

// The most an update file may hold: it is kept whole in memory.
inline constexpr std::uint64_t kMaxPackageBytes = std::uint64_t{1} << 30;

struct DownloadLimits {
  std::uint64_t max_bytes = kMaxPackageBytes;
  std::optional<std::uint64_t> max_bytes_per_second;  // none: as fast as it comes
};

// The whole file, only when its signature holds against the configured key
// and names no version but `offered_version` (the manifest's). A file larger
// than `max_bytes` (declared or received) is refused, and so is one whose
// declared size the staging folder's volume has no room for.
Result<std::string> download_verified(const LauncherConfig& config, const UpdateTarget& target,
                                      std::string_view offered_version, const EventSink& on_event,
                                      const DownloadLimits& limits = {});

}  // namespace hm::updater
