#pragma once
// Joins pieces of text into one string. Used instead of "literal" + temporary
// string, which GCC 12 at -O3 flags with a false -Wrestrict (GCC bug 105329).
#include <cstdint>
#include <string>
#include <string_view>

namespace hm::updater {

template <class... Parts>
std::string cat(const Parts&... parts) {
  std::string out;
  (out.append(std::string_view(parts)), ...);
  return out;
}

// A size limit for the player: "64 MiB", "1 GiB", or a count of bytes.
inline std::string size_text(std::uint64_t bytes) {
  constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
  if (bytes >= 1024 * kMiB && bytes % (1024 * kMiB) == 0)
    return cat(std::to_string(bytes / (1024 * kMiB)), " GiB");
  if (bytes >= kMiB && bytes % kMiB == 0) return cat(std::to_string(bytes / kMiB), " MiB");
  return cat(std::to_string(bytes), " bytes");
}

}  // namespace hm::updater
