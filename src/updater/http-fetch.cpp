#include "updater/http-fetch.h"

#include "build-config.h"
#include "updater/text.h"

namespace hm::updater {

std::string user_agent() { return "harrowmere-updater/" HM_VERSION; }

Result<http::Head> fetch(const LauncherConfig& config, const std::string& url, std::string_view accept,
                         const http::HeadHandler& on_head, const http::ChunkHandler& on_chunk,
                         std::optional<std::uint64_t> max_bytes_per_second) {
  http::ClientOptions options;
  options.extra_ca_pem = config.extra_ca_pem;
  // No deadline: a large package may take its time, but a silent server may not.
  options.stall_limit = config.transfer_stall_limit;
  options.max_bytes_per_second = max_bytes_per_second;
  auto client = http::make_client(options);
  if (!client) return client.take_error();
  http::Request req;
  req.url = url;
  req.headers = {cat("Accept: ", accept), cat("User-Agent: ", user_agent())};
  req.fail_on_status = false;
  auto [head, failure] = (*client)->get(req, on_head, on_chunk);
  if (failure) return err(failure->message);
  return head;
}

}  // namespace hm::updater
