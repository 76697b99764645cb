// The zip reader over any bytes: what it unpacks stays within its cap, and
// nothing it reads crosses the buffer (the sanitizers watch that).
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
  // Names are handed on as stored (the package step confines them); what the
  // reader must hold to is its cap on the unpacked total.
  std::uint64_t total = 0;
  for (const auto& e : *entries) total += e.data.size();
  fuzz::require(total <= (std::uint64_t{1} << 30), "the unpacked total stays within 1 GiB");
  return 0;
}
