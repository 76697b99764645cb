#pragma once
// Bytes as lower-case hexadecimal digits and back: the spelling digests are
// recorded in.
#include <cstddef>
#include <string>
#include <string_view>

namespace hm::hex {

// Two digits per byte, lower case.
std::string lower(const unsigned char* bytes, std::size_t count);
// `count` bytes from exactly 2 * `count` lower-case digits; false (and `out`
// unspecified) for any other text.
bool read_lower(std::string_view digits, unsigned char* out, std::size_t count);

}  // namespace hm::hex
