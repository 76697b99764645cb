// The installed manifest reader (a file in the game folder, which the
// player's own programs can change): whatever it accepts is written and read
// back to the same manifest.
#include <cstdint>

#include "fuzz-support.h"
#include "game/installed-manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  using namespace hm;
  auto m = parse_installed_manifest(fuzz::text_of(data, size));
  if (!m) return 0;
  const std::string text = write_installed_manifest_text(*m);
  auto again = parse_installed_manifest(text);
  fuzz::require(again.has_value(), "written manifest reads back");
  fuzz::require(write_installed_manifest_text(*again) == text, "manifest survives a round trip");
  return 0;
}
