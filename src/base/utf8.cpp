/*
 * Checks, repairs, builds and trims UTF-8 text. decode_len alone judges what is well-formed: valid
 * stops at its first refusal, lossy uses the count left in `bad` to resume after damage, and
 * decode_at turns an accepted sequence into a code point for the trim. No state is kept between
 * calls, and the trimmed result is a view into the caller's bytes, so it must not outlive them.
 */
#include "base/utf8.h"

#include <cstddef>
#include <cstdint>
#include <optional>

namespace hm::utf8 {

namespace {

// Length of the valid sequence starting at `i`, or 0 when it is invalid
// (`bad` then holds how many bytes form the maximal invalid subpart).
std::size_t decode_len(std::string_view s, std::size_t i, std::size_t& bad) {
  const auto b = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
  const std::uint8_t c = b(i);
  // At least one byte is always reported, so lossy moves forward on every failure.
  bad = 1;
  if (c < 0x80) return 1;
  std::size_t n;
  std::uint8_t lo = 0x80, hi = 0xBF;
  // C0 and C1 are left out because they could only start overlong forms of ASCII.
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    // Only the second byte has a narrowed range: E0 80 would begin an overlong form, and F4 90
    // would pass U+10FFFF.
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;  // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t k = 1; k < n; ++k) {
    if (i + k >= s.size()) return 0;
    const std::uint8_t t = b(i + k);
    const std::uint8_t l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (t < l || t > h) return 0;
    // For E2 82 41 this leaves 2, so the 41 is read again as a character of its own.
    bad = k + 1;
  }
  return n;
}

struct Decoded {
  char32_t code;
  std::size_t length;
};

// The character starting at `pos`, or nothing when it is ill-formed.
std::optional<Decoded> decode_at(std::string_view text, std::size_t pos) {
  std::size_t bad;
  const std::size_t length = decode_len(text, pos, bad);
  if (length == 0) return std::nullopt;
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[pos + i]); };
  // The lead byte keeps 7 bits alone, 5, 4 or 3 before 1, 2 or 3 continuations.
  char32_t code = length == 1 ? byte(0) : byte(0) & (0x7F >> length);
  // E2 82 AC gives 0x2 from the lead byte, then 0x82, then 0x20AC.
  for (std::size_t i = 1; i < length; ++i) code = (code << 6) | (byte(i) & 0x3F);
  return Decoded{code, length};
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

bool valid(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    std::size_t bad;
    const std::size_t n = decode_len(s, i, bad);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    std::size_t bad;
    const std::size_t n = decode_len(s, i, bad);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      i += bad;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

// The thresholds pick the shortest form: U+00A0 takes the second branch and becomes C2 A0.
void append(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    auto d = decode_at(text, begin);
    if (!d || !is_white_space(d->code)) break;
    begin += d->length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Step back to the lead byte of the last character.
    std::size_t start = end - 1;
    while (start > begin && end - start < 4 && (static_cast<std::uint8_t>(text[start]) & 0xC0) == 0x80)
      --start;
    auto d = decode_at(text, start);
    // The character must end exactly at `end`. In 41 20 80 the step back lands on the 20, whose
    // length of 1 falls short, so the stray 80 stays and trimming stops.
    if (!d || start + d->length != end || !is_white_space(d->code)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

}  // namespace hm::utf8
