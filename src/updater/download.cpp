#include "updater/download.h"

#include "platform/free-space.h"
#include "platform/staging.h"
#include "updater/http-fetch.h"
#include "updater/minisign.h"
#include "updater/signed-version.h"
#include "updater/text.h"

namespace hm::updater {
namespace {

json::Value event(const char* name, std::optional<json::Value> data) {
  auto e = json::Value::object();
  e.set("event", name);
  if (data) e.set("data", std::move(*data));
  return e;
}

}  // namespace

Result<std::string> download_verified(const LauncherConfig& config, const UpdateTarget& target,
                                      std::string_view offered_version, const EventSink& on_event,
                                      const DownloadLimits& limits) {
  const std::uint64_t max_bytes = limits.max_bytes;
  const std::string too_large = cat("The update package is larger than ", size_text(max_bytes), ".");
  std::string bytes;
  auto head = fetch(
      config, target.url, "application/octet-stream",
      [&](const http::Head& h) -> std::optional<std::string> {
        if (h.status < 200 || h.status > 299) {
          return cat("Download request failed with status: ", std::to_string(h.status));
        }
        json::Value length;
        if (h.content_length && *h.content_length > max_bytes) return too_large;
        // The package is staged on this volume once verified.
        if (h.content_length) {
          if (auto base = platform::staging_base()) {
            auto room = platform::check_free_space(*base, *h.content_length);
            if (!room) return room.take_error().text;
          }
        }
        // The length is the server's word: the buffer grows with what arrives.
        if (h.content_length) length = json::Value(*h.content_length);
        auto data = json::Value::object();
        data.set("contentLength", std::move(length));
        on_event(event("Started", std::move(data)));
        return std::nullopt;
      },
      [&](std::string_view chunk) -> std::optional<std::string> {
        if (chunk.size() > max_bytes - bytes.size()) return too_large;
        bytes.append(chunk);
        auto data = json::Value::object();
        data.set("chunkLength", json::Value(static_cast<std::uint64_t>(chunk.size())));
        on_event(event("Progress", std::move(data)));
        return std::nullopt;
      },
      limits.max_bytes_per_second);
  if (!head) return head.take_error();
  on_event(event("Finished", std::nullopt));

  auto trusted_comment = verify_minisign(config.updater_pubkey, target.signature, bytes);
  if (!trusted_comment) return trusted_comment.take_error();
  if (auto ok = check_signed_version(*trusted_comment, offered_version); !ok) return ok.take_error();
  return bytes;
}

}  // namespace hm::updater
