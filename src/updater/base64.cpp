#include "updater/base64.h"
#include "updater/text.h"

#include <array>
#include <cstdint>
#include <vector>

namespace hm::updater {
namespace {

constexpr std::array<std::int8_t, 256> make_table() {
  std::array<std::int8_t, 256> t{};
  for (auto& v : t) v = -1;
  constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < alphabet.size(); ++i)
    t[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
  return t;
}
constexpr auto kTable = make_table();

std::string describe_byte(unsigned char c) {
  if (c >= 0x21 && c < 0x7f) return cat("'", std::string(1, static_cast<char>(c)), "'");
  static const char* hex = "0123456789ABCDEF";
  std::string text = "byte 0x";
  text.push_back(hex[c >> 4]);
  text.push_back(hex[c & 15]);
  return text;
}

}  // namespace

Result<std::string> base64_decode(std::string_view text, bool allow_line_breaks) {
  std::string clean;
  std::vector<std::size_t> offset;  // of each kept character in `text`, for messages
  clean.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (allow_line_breaks && (c == '\r' || c == '\n')) continue;
    if (kTable[c] < 0 && c != '=') {
      return err(cat("Invalid Base64: unexpected ", describe_byte(c), " at offset ", std::to_string(i)));
    }
    clean.push_back(static_cast<char>(c));
    offset.push_back(i);
  }
  if (clean.size() % 4 != 0) {
    return err(cat("Invalid Base64: the length ", std::to_string(clean.size()),
                   " is not a multiple of 4 (is the padding missing?)"));
  }
  std::string out;
  out.reserve(clean.size() / 4 * 3);
  for (std::size_t i = 0; i < clean.size(); i += 4) {
    const bool last = i + 4 == clean.size();
    int pad = 0;
    std::uint32_t group = 0;
    for (std::size_t j = 0; j < 4; ++j) {
      const auto c = static_cast<unsigned char>(clean[i + j]);
      if (c == '=') {
        // Padding only at the end of the last group, and at most two.
        if (!last || j < 2)
          return err(cat("Invalid Base64: misplaced padding at offset ", std::to_string(offset[i + j])));
        ++pad;
        group <<= 6;
        continue;
      }
      if (pad > 0)
        return err(cat("Invalid Base64: misplaced padding at offset ", std::to_string(offset[i + j - 1])));
      group = (group << 6) | static_cast<std::uint32_t>(kTable[c]);
    }
    if ((pad == 1 && (group & 0xff) != 0) || (pad == 2 && (group & 0xffff) != 0)) {
      return err("Invalid Base64: non-zero trailing bits in the last group");
    }
    out.push_back(static_cast<char>(group >> 16));
    if (pad < 2) out.push_back(static_cast<char>((group >> 8) & 0xff));
    if (pad < 1) out.push_back(static_cast<char>(group & 0xff));
  }
  return out;
}

}  // namespace hm::updater
