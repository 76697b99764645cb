#pragma once
// The updater's GET requests: its own User-Agent, no deadline, the
// configuration's stall limit.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "host/config.h"
#include "platform/http-client.h"

namespace hm::updater {

std::string user_agent();

// One GET with the given Accept, no faster than `max_bytes_per_second` when
// set; statuses are left to `on_head`.
Result<http::Head> fetch(const LauncherConfig& config, const std::string& url, std::string_view accept,
                         const http::HeadHandler& on_head, const http::ChunkHandler& on_chunk,
                         std::optional<std::uint64_t> max_bytes_per_second = std::nullopt);

}  // namespace hm::updater
