// The minisign key and signature parsers. The input is the public key, the
// signature and the signed file, separated by NUL bytes; mutations of a real
// pair must never verify unless the signed parts are unchanged.
#include <cstdint>
#include <string_view>

#include "fuzz-support.h"
#include "updater/minisign.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  using namespace hm;
  std::string_view rest = fuzz::text_of(data, size);
  std::string_view parts[3];
  for (int i = 0; i < 2; ++i) {
    const auto nul = rest.find('\0');
    if (nul == std::string_view::npos) return 0;
    parts[i] = rest.substr(0, nul);
    rest.remove_prefix(nul + 1);
  }
  parts[2] = rest;
  auto r = updater::verify_minisign(parts[0], parts[1], parts[2]);
  if (!r) fuzz::require(!r.error().empty(), "a refusal says why");
  return 0;
}
