// The file URL rule. Input: the base and the entry's url, separated by a NUL.
// Property, read through the HTTP client's own URL parser rather than the
// rule itself: an entry that is not an absolute http(s) URL never leaves the
// base's server, whatever its bytes (same scheme, host and port).
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz-support.h"
#include "game/install-rules.h"
#include "platform/http-url.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  using namespace hm;
  const std::string_view in = fuzz::text_of(data, size);
  const auto nul = in.find('\0');
  if (nul == std::string_view::npos) return 0;
  const std::string_view base = in.substr(0, nul);
  const std::string_view url = in.substr(nul + 1);
  const std::string got = file_url(base, url);
  // Bases come from the launcher's own configuration: well-formed and already
  // in the form a request carries.
  std::string error;
  const auto server = http::split_url(base, error);
  if (!server || http::request_url(base) != base) return 0;
  if (url.starts_with("http://") || url.starts_with("https://")) return 0;
  const auto fetched = http::split_url(http::request_url(got), error);
  fuzz::require(fetched.has_value(), "a relative entry under a valid base is a valid URL");
  fuzz::require(
      fetched->secure == server->secure && fetched->host == server->host && fetched->port == server->port,
      "a relative entry stays on the base's server");
  return 0;
}
