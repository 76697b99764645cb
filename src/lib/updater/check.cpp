#include "check.h"

#include "endpoint.h"
#include "http-fetch.h"
#include "target.h"

namespace hm::updater {

Result<std::optional<FoundUpdate>> check_for_update(const LauncherConfig& config) {
  const auto target = this_target();
  auto url = resolve_endpoint(config.updater_endpoint, config.version, target);
  if (!url) return url.take_error();

  std::string body;
  auto head = fetch(
      config, *url, "application/json", [](const http::Head&) { return std::optional<std::string>(); },
      [&](std::string_view chunk) {
        body.append(chunk);
        return std::optional<std::string>();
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
