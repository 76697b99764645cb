/*
 * Converts bytes to hexadecimal text and back, high half of each byte first.
 */
#include "base/hex.h"

namespace hm::hex {

namespace {

constexpr char kDigits[] = "0123456789abcdef";

// Gives -1 for anything that is no digit, upper-case A to F included.
int value_of(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

std::string lower(const unsigned char* bytes, std::size_t count) {
  std::string out(2 * count, '0');
  for (std::size_t i = 0; i < count; ++i) {
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 0xF];
  }
  return out;
}

bool read_lower(std::string_view digits, unsigned char* out, std::size_t count) {
  // Checked first, so the indexing below stays inside the text.
  if (digits.size() != 2 * count) return false;
  for (std::size_t i = 0; i < count; ++i) {
    const int hi = value_of(digits[2 * i]);
    const int lo = value_of(digits[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    // "a7" gives 10 << 4 | 7, which is 167. A bad digit later on leaves the bytes before it
    // written.
    out[i] = static_cast<unsigned char>(hi << 4 | lo);
  }
  return true;
}

}  // namespace hm::hex
