// The game manifest reader: an accepted manifest has every required value and
// at least the shape the install loop relies on.
#include <cstdint>

#include "fuzz-support.h"
#include "game/game-manifest.h"
#include "json/json.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  using namespace hm;
  const auto text = fuzz::text_of(data, size);
  auto m = parse_game_manifest(text);
  if (!m) {
    fuzz::require(!m.error().empty(), "a refusal says why");
    return 0;
  }
  // Whatever the manifest reader accepts is JSON the general reader accepts too.
  auto v = json::parse(text);
  fuzz::require(static_cast<bool>(v), "an accepted manifest is JSON");
  const json::Value* files = v->find("files");
  fuzz::require(files && files->is_array() && files->items().size() == m->files.size(),
                "every entry of files is read");
  return 0;
}
