#pragma once
// The "game-install-progress" event and the running counts it reports.
#include <cstdint>
#include <string_view>

#include "host/app-handle.h"
#include "json/json.h"

namespace hm {

inline constexpr const char* kInstallProgressEvent = "game-install-progress";

struct InstallCounts {
  std::uint64_t received_bytes = 0;  // every body chunk of this install, all files together
  std::uint64_t total_bytes = 0;     // sum of the declared sizes
  std::uint32_t file_index = 0;      // 1-based; 0 before the first file
  std::uint32_t file_count = 0;
};

// A GameInstallProgress payload: phase, message, downloadedBytes, totalBytes,
// fileIndex, fileCount, in that order.
json::Value progress_payload(std::string_view phase, std::string_view message, const InstallCounts& counts);

// Never fails: delivery is the front end's business.
void emit_progress(AppHandle& app, std::string_view phase, std::string_view message,
                   const InstallCounts& counts);

}  // namespace hm
