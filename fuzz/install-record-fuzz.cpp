// The install record reader: whatever it accepts is written and read back to
// the same record.
#include <cstdint>

#include "fuzz-support.h"
#include "game/install-locations.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  using namespace hm;
  auto r = parse_install_record(fuzz::text_of(data, size));
  if (!r) return 0;
  auto again = parse_install_record(write_install_record_text(*r));
  fuzz::require(again.has_value(), "written record reads back");
  fuzz::require(again->version == r->version && again->executable == r->executable, "record fields survive");
  // The writer always writes the root; a record without one reads back with it empty.
  fuzz::require(again->game_root.value_or("") == r->game_root.value_or(""), "record root survives");
  return 0;
}
