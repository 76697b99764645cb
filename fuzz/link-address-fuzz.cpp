// The link opener's address check. Property: it accepts exactly what the
// pattern ^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+ accepts, as a
// backtracking matcher reads it over bytes (kept to short inputs, where that
// matcher's recursion is safe).
#include <cstdint>
#include <regex>
#include <string_view>

#include "app/platform-ops.h"
#include "fuzz-support.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  using namespace hm;
  const std::string_view address = fuzz::text_of(data, size);
  const bool allowed = link_address_allowed(address);
  if (size > 256) return 0;
  static const std::regex pattern(R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)");
  const bool matches = std::regex_search(address.begin(), address.end(), pattern);
  fuzz::require(allowed == matches, "the check agrees with the pattern");
  return 0;
}
