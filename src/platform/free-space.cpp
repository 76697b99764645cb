/*
 * Compares the free bytes with a download's need and words the refusal, giving each figure rounded
 * and, from 1000 bytes up, also exact.
 */
#include "platform/free-space.h"

#include <cstdio>

#include "platform/platform.h"

namespace hm::platform {

namespace {

// 7500000000 as "7,500,000,000".
std::string grouped(std::uint64_t n) {
  std::string digits = std::to_string(n);
  // Works from the right, so an insertion never shifts the positions still to come: 7500000 gets a
  // comma at 4, then at 1.
  for (std::size_t i = digits.size(); i > 3; i -= 3) digits.insert(i - 3, ",");
  return digits;
}

std::string both(std::uint64_t bytes) {
  // Below 1000 the short form is already exact.
  if (bytes < 1000) return size_for_player(bytes);
  return size_for_player(bytes) + " (" + grouped(bytes) + " bytes)";
}

}  // namespace

std::string size_for_player(std::uint64_t bytes) {
  if (bytes < 1000) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
  // The largest 64-bit count is about 18.4 EB, so no further unit is needed.
  static constexpr const char* kUnits[] = {"kB", "MB", "GB", "TB", "PB", "EB"};
  double value = static_cast<double>(bytes) / 1000;
  std::size_t unit = 0;
  // 999.96 kB rounds to "1000.0 kB": it is shown as 1.0 MB instead.
  while (value >= 999.95 && unit + 1 < std::size(kUnits)) {
    value /= 1000;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
  return text;
}

Result<void> check_free_space(const std::filesystem::path& folder, std::uint64_t needed,
                              std::optional<std::uint64_t> free) {
  // An exact fit passes; past this line `free` holds a value.
  if (!free || *free >= needed) return {};
  return err("Not enough free disk space for the download in:\n  " + path_to_text(folder) + "\n\nIt needs " +
             both(needed) + "; only " + both(*free) + " free. Free some space and try again.");
}

Result<void> check_free_space(const std::filesystem::path& folder, std::uint64_t needed) {
  return check_free_space(folder, needed, free_space(folder));
}

}  // namespace hm::platform
