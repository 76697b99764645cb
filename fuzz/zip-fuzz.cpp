// The zip reader over any bytes: entries it returns lie inside the archive's
// claims, and nothing it reads crosses the buffer (the sanitizers watch that).
#include <cstdint>

#include "fuzz-support.h"
#include "updater/zip-archive.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  using namespace hm;
  auto entries = updater::read_zip(fuzz::text_of(data, size));
  if (!entries) {
    fuzz::require(!entries.error().empty(), "a refusal says why");
    return 0;
  }
  for (const auto& e : *entries) fuzz::require(!e.name.empty(), "an entry has a name");
  return 0;
}
