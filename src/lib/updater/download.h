#pragma once
// Downloads an update file into memory, reporting "Started", one "Progress"
// per chunk and "Finished" as `{"event": …, "data": …}` messages ("Finished"
// has no `data`), then verifies its signature.
#include <functional>
#include <string>

#include "config.h"
#include "json.h"
#include "manifest.h"
#include "result.h"

namespace hm::updater {

using EventSink = std::function<void(const json::Value&)>;

// The whole file, only when its signature holds against the configured key.
Result<std::string> download_verified(const LauncherConfig& config, const UpdateTarget& target,
                                      const EventSink& on_event);

}  // namespace hm::updater
