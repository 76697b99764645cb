/*
 * Converts between UTF-16 and UTF-8 through whole code points. Both UTF-16 readers share one loop
 * and differ only in whether an unpaired surrogate ends it or is replaced. The other direction
 * repairs malformed bytes first and then decodes without further checks; the wide-string helpers
 * for Windows wrap these conversions.
 */
#include "base/utf16.h"

#include <cstdint>

#include "base/utf8.h"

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
    // A high surrogate at the very end of the input fails the bounds test and is handled as
    // unpaired.
    if (is_high(c) && i + 1 < in.size() && is_low(in[i + 1])) {
      // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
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
  // Text converted before the unpaired surrogate is dropped, so a caller gets all of it or
  // nothing.
  if (!convert(text, out, true)) return std::nullopt;
  return out;
}

std::u16string from_utf8(std::string_view text) {
  // Malformed input is first repaired the way paths become text everywhere,
  // so that what follows decodes well-formed UTF-8 only.
  std::string repaired;
  if (!utf8::valid(text)) {
    repaired = utf8::lossy(text);
    text = repaired;
  }
  std::u16string out;
  out.reserve(text.size());
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char b = s[i];
    // Relies on the repair above: a stray continuation byte would count as a two-byte lead, and a
    // cut-off sequence would read past the end.
    const std::size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (s[i + k] & 0x3F);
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

#ifdef _WIN32
static_assert(sizeof(wchar_t) == sizeof(char16_t));

std::wstring widen(std::string_view text) {
  const std::u16string u = from_utf8(text);
  return std::wstring(u.begin(), u.end());
}

std::string narrow_lossy(std::wstring_view text) {
  return to_utf8_lossy(std::u16string(text.begin(), text.end()));
}
#endif

}  // namespace hm::utf16
