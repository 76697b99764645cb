#pragma once
// The updater service behind the page's "plugin:updater|…" operations.
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "host/app-handle.h"
#include "host/reply.h"
#include "json/json.h"

namespace hm {

// Runs "check", "download", "install" or "download_and_install". Returns
// false, replying nothing, for any other operation. Network and file work
// runs as a background task, which replies once.
// `download_limit` answers the speed limit in bytes a second (none: no limit)
// as a download starts.
using DownloadLimitSource = std::function<std::optional<std::uint64_t>()>;
bool dispatch_updater_op(AppHandle& app, std::string_view operation, const json::Value& args, Reply reply,
                         const DownloadLimitSource& download_limit = {});

// The handle (`rid`) of the newest update a check in this process found.
std::optional<std::uint64_t> updater_latest_rid();

}  // namespace hm
