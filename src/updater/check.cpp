#include "updater/check.h"

#include "updater/endpoint.h"
#include "updater/http-fetch.h"
#include "updater/target.h"
#include "updater/text.h"

namespace hm::updater {

namespace {

constexpr std::uint64_t kMaxManifestBytes = std::uint64_t{64} << 20;

}  // namespace

Result<std::optional<FoundUpdate>> check_for_update(const LauncherConfig& config) {
  const auto target = this_target();
  auto url = resolve_endpoint(config.updater_endpoint, config.version, target);
  if (!url) return url.take_error();

  // The manifest is read whole: a server may not make it hold more than this.
  const std::string too_large = cat("The update manifest is larger than ", size_text(kMaxManifestBytes), ".");
  std::string body;
  auto head = fetch(
      config, *url, "application/json",
      [&](const http::Head& h) -> std::optional<std::string> {
        if (h.content_length && *h.content_length > kMaxManifestBytes) return too_large;
        return std::nullopt;
      },
      [&](std::string_view chunk) -> std::optional<std::string> {
        if (chunk.size() > kMaxManifestBytes - body.size()) return too_large;
        body.append(chunk);
        return std::nullopt;
      });
  if (!head) return head.take_error();
  if (head->status == 204) return std::optional<FoundUpdate>();
  if (head->status < 200 || head->status > 299) {
    return err("Could not fetch a valid release JSON from the remote");
  }

  auto manifest = read_update_manifest(body);
  if (!manifest) return manifest.take_error();
  auto current = parse_semver(config.version);
  if (!current) return current.take_error();
  if (compare(manifest->semver, *current) <= 0) return std::optional<FoundUpdate>();

  const auto keys = target_keys(target);
  auto picked = pick_target(*manifest, keys);
  if (!picked) return picked.take_error();
  return std::optional<FoundUpdate>(FoundUpdate{std::move(*manifest), std::move(*picked)});
}

}  // namespace hm::updater
