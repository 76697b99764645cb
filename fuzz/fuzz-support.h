#pragma once
// Shared by the fuzz targets: a property check that stops the run with the
// input saved (libFuzzer writes the crashing input on abort).
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace hm::fuzz {

inline void require(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "property failed: %s\n", what);
  std::abort();
}

inline std::string_view text_of(const unsigned char* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

}  // namespace hm::fuzz
