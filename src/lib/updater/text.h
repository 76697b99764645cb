#pragma once
// Joins pieces of text into one string. Used instead of "literal" + temporary
// string, which GCC 12 at -O3 flags with a false -Wrestrict (GCC bug 105329).
#include <string>
#include <string_view>

namespace hm::updater {

template <class... Parts>
std::string cat(const Parts&... parts) {
  std::string out;
  (out.append(std::string_view(parts)), ...);
  return out;
}

}  // namespace hm::updater
