#pragma once
// The window's icon, drawn from pixels rather than read from a file.
#include <array>
#include <cstdint>

namespace hm::shell {

constexpr int kIconSize = 32;
using IconPixels = std::array<std::uint8_t, kIconSize * kIconSize * 4>;  // RGBA, rows top to bottom

// A dark navy field with a filled blue disc about 16 pixels across at its centre.
IconPixels window_icon_pixels();

}  // namespace hm::shell
