// The file URL rule. Input: the base and the entry's url, separated by a NUL.
// Property: an exact lower-case http:// or https:// url is used unchanged;
// anything else joins the base without its trailing slashes and the url
// without its leading ones with exactly one slash.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz-support.h"
#include "game/install-rules.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  using namespace hm;
  const std::string_view in = fuzz::text_of(data, size);
  const auto nul = in.find('\0');
  if (nul == std::string_view::npos) return 0;
  std::string_view base = in.substr(0, nul);
  std::string_view url = in.substr(nul + 1);
  const std::string got = file_url(base, url);
  if (url.starts_with("http://") || url.starts_with("https://")) {
    fuzz::require(got == url, "an absolute url is used unchanged");
    return 0;
  }
  while (base.ends_with('/')) base.remove_suffix(1);
  while (url.starts_with('/')) url.remove_prefix(1);
  fuzz::require(got == std::string(base) + "/" + std::string(url), "one slash joins base and url");
  return 0;
}
