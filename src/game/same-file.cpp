#include "game/same-file.h"

#include <algorithm>
#include <cstdint>
#include <functional>

#include "base/utf8.h"

namespace hm {
namespace {

char32_t upper(char32_t c) {
  if (c >= U'a' && c <= U'z') return c - 0x20;
  if (c < 0x80) return c;
  if ((c >= 0xE0 && c <= 0xFE && c != 0xF7)) return c - 0x20;
  if (c == 0xFF) return 0x178;
  // Latin Extended-A: pairs, the capital first, except where they start odd.
  if ((c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177)) return c & ~char32_t{1};
  if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c & 1) ? c : c - 1;
  if (c == 0x3C2) return 0x3A3;  // final sigma
  if (c >= 0x3B1 && c <= 0x3CB) return c - 0x20;
  if (c >= 0x430 && c <= 0x44F) return c - 0x20;
  if (c >= 0x450 && c <= 0x45F) return c - 0x50;
  return c;
}

bool is_separator(char c) { return c == '/' || c == '\\'; }

}  // namespace

std::string same_file_key(std::string_view path) {
  std::string key;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i < path.size() && !is_separator(path[i])) continue;
    const std::string_view part = path.substr(start, i - start);
    start = i + 1;
    if (part.empty() || part == ".") continue;
    if (!key.empty()) key.push_back('\\');
    for (std::size_t k = 0; k < part.size(); ++k) {
      const auto b = static_cast<unsigned char>(part[k]);
      // Every letter folded here is one of two bytes in UTF-8.
      if (b >= 0xC2 && b <= 0xDF && k + 1 < part.size() &&
          (static_cast<unsigned char>(part[k + 1]) & 0xC0) == 0x80) {
        const char32_t c = (char32_t{b} & 0x1F) << 6 | (static_cast<unsigned char>(part[k + 1]) & 0x3F);
        utf8::append(key, upper(c));
        ++k;
      } else {
        key.push_back(b < 0x80 ? static_cast<char>(upper(b)) : part[k]);
      }
    }
  }
  return key;
}

std::optional<std::pair<std::size_t, std::size_t>> first_same_file(
    const std::vector<std::string_view>& paths) {
  // Only a hash of each key is kept, with its position: a set of the keys
  // themselves would hold a second copy of a long manifest's paths. Equal
  // hashes are then told apart by their keys.
  std::vector<std::pair<std::uint64_t, std::size_t>> hashed;
  hashed.reserve(paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i)
    hashed.emplace_back(std::hash<std::string>{}(same_file_key(paths[i])), i);
  std::sort(hashed.begin(), hashed.end());
  std::optional<std::pair<std::size_t, std::size_t>> first;
  for (std::size_t run = 0; run < hashed.size();) {
    std::size_t end = run + 1;
    while (end < hashed.size() && hashed[end].first == hashed[run].first) ++end;
    if (end - run > 1) {
      // In position order: the first one that repeats an earlier key.
      std::vector<std::string> keys;
      for (std::size_t k = run; k < end; ++k) keys.push_back(same_file_key(paths[hashed[k].second]));
      for (std::size_t j = 1; j < keys.size() && !(first && hashed[run + j].second > first->second); ++j) {
        const auto earlier = std::find(keys.begin(), keys.begin() + static_cast<std::ptrdiff_t>(j), keys[j]);
        if (earlier == keys.begin() + static_cast<std::ptrdiff_t>(j)) continue;
        first = std::pair{hashed[run + static_cast<std::size_t>(earlier - keys.begin())].second,
                          hashed[run + j].second};
        break;
      }
    }
    run = end;
  }
  return first;
}

}  // namespace hm
