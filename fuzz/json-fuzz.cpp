// The strict JSON reader: any text either fails with a positioned message or
// gives a value that the writers reproduce and the reader reads back equal.
#include <cmath>
#include <cstdint>
#include <string_view>

#include "fuzz-support.h"
#include "json/json.h"

namespace {

// JSON has no infinity: the writer puts null where the reader met a number
// beyond the double range.
hm::json::Value as_written(const hm::json::Value& v) {
  using hm::json::Type;
  if (v.type() == Type::Float && !std::isfinite(v.as_double())) return hm::json::Value();
  hm::json::Value out = v;
  for (auto& item : out.items()) item = as_written(item);
  for (auto& m : out.members()) m.value = as_written(m.value);
  return out;
}

}  // namespace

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
    fuzz::require(*again == as_written(*parsed), "written JSON reads back equal");
  }
  return 0;
}
