// The settings file reader: whatever it accepts is written and read back to
// the same record.
#include <cstdint>

#include "fuzz-support.h"
#include "state/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  using namespace hm;
  auto s = parse_settings(fuzz::text_of(data, size));
  if (!s) return 0;
  auto again = parse_settings(write_settings_text(*s));
  fuzz::require(static_cast<bool>(again), "written settings read back");
  fuzz::require(again->game_install_path == s->game_install_path, "written settings read back equal");
  return 0;
}
