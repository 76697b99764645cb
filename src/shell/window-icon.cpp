#include "shell/window-icon.h"

#include <algorithm>
#include <cmath>

namespace hm::shell {

IconPixels window_icon_pixels() {
  constexpr double kField[3] = {26, 35, 50};
  constexpr double kDisc[3] = {56, 139, 253};
  constexpr double kCentre = kIconSize / 2.0;
  constexpr double kRadius = 8.0;
  IconPixels px{};
  for (int y = 0; y < kIconSize; ++y) {
    for (int x = 0; x < kIconSize; ++x) {
      // Coverage of the disc's edge over this pixel, for a smooth rim.
      const double d = std::hypot(x + 0.5 - kCentre, y + 0.5 - kCentre);
      const double cover = std::clamp(kRadius + 0.5 - d, 0.0, 1.0);
      std::uint8_t* p = &px[static_cast<std::size_t>((y * kIconSize + x) * 4)];
      for (int c = 0; c < 3; ++c)
        p[c] = static_cast<std::uint8_t>(std::lround(kField[c] + (kDisc[c] - kField[c]) * cover));
      p[3] = 255;
    }
  }
  return px;
}

}  // namespace hm::shell
