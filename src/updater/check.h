#pragma once
// The update check: fetch the manifest, compare versions, pick this build's entry.
#include <optional>

#include "base/result.h"
#include "host/config.h"
#include "updater/manifest.h"

namespace hm::updater {

struct FoundUpdate {
  UpdateManifest manifest;
  UpdateTarget target;
};

// Nothing when the server has no newer build (204, or an equal or older version).
Result<std::optional<FoundUpdate>> check_for_update(const LauncherConfig& config);

}  // namespace hm::updater
