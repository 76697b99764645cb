#pragma once
// The updater service behind the page's "plugin:updater|…" operations.
#include <cstdint>
#include <optional>
#include <string_view>

#include "host/app-handle.h"
#include "host/reply.h"
#include "json/json.h"

namespace hm {

// Runs "check", "download", "install" or "download_and_install". Returns
// false, replying nothing, for any other operation. Network and file work
// runs as a background task, which replies once.
bool dispatch_updater_op(AppHandle& app, std::string_view operation, const json::Value& args, Reply reply);

// The handle (`rid`) of the newest update a check in this process found.
std::optional<std::uint64_t> updater_latest_rid();

}  // namespace hm
