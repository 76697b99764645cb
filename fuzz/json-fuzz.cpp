// The strict JSON reader: any text either fails with a positioned message or
// gives a value that the writers reproduce and the reader reads back equal.
#include <cstdint>
#include <string_view>

#include "fuzz-support.h"
#include "json.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  using namespace hm;
  auto parsed = json::parse(fuzz::text_of(data, size));
  if (!parsed) {
    fuzz::require(parsed.error().find(" at line ") != std::string::npos, "a reader error names its line");
    return 0;
  }
  for (const std::string& text : {json::write_compact(*parsed), json::write_pretty(*parsed)}) {
    auto again = json::parse(text);
    fuzz::require(static_cast<bool>(again), "written JSON reads back");
    fuzz::require(*again == *parsed, "written JSON reads back equal");
  }
  return 0;
}
