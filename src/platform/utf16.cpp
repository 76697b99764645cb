#include "utf16.h"

#include <cstdint>

#include "utf8.h"

namespace hm::utf16 {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool is_high(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool is_low(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Decodes UTF-16 into UTF-8; answers false at the first unpaired surrogate
// when `strict`, else replaces it.
bool convert(std::u16string_view in, std::string& out, bool strict) {
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    char16_t c = in[i];
    if (is_high(c) && i + 1 < in.size() && is_low(in[i + 1])) {
      utf8::append(out, 0x10000 + ((char32_t(c) - 0xD800) << 10) + (char32_t(in[i + 1]) - 0xDC00));
      ++i;
    } else if (is_high(c) || is_low(c)) {
      if (strict) return false;
      utf8::append(out, kReplacement);
    } else {
      utf8::append(out, c);
    }
  }
  return true;
}

}  // namespace

std::string to_utf8_lossy(std::u16string_view text) {
  std::string out;
  convert(text, out, false);
  return out;
}

std::optional<std::string> to_utf8(std::u16string_view text) {
  std::string out;
  if (!convert(text, out, true)) return std::nullopt;
  return out;
}

std::u16string from_utf8(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    unsigned char b = s[i];
    char32_t cp = 0;
    std::size_t len = 0;
    char32_t min = 0;
    if (b < 0x80) {
      cp = b, len = 1;
    } else if (b >= 0xC2 && b <= 0xDF) {
      cp = b & 0x1F, len = 2, min = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
      cp = b & 0x0F, len = 3, min = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
      cp = b & 0x07, len = 4, min = 0x10000;
    }
    std::size_t used = 1;
    bool ok = len != 0;
    for (; ok && used < len; ++used) {
      if (i + used >= n || (s[i + used] & 0xC0) != 0x80) {
        ok = false;
        break;
      }
      cp = (cp << 6) | (s[i + used] & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are malformed too;
    // one replacement stands for the bytes consumed so far.
    if (ok && (cp < min || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)) ok = false;
    if (!ok) {
      out += static_cast<char16_t>(kReplacement);
      i += used;
      continue;
    }
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
    i += len;
  }
  return out;
}

}  // namespace hm::utf16
