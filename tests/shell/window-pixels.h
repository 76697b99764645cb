#pragma once
// What a window shows, read from the X server: kept apart from the tests so
// that Xlib's macros stay out of them.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace hm::test {

// The colours (0xRRGGBB) the centre of the viewable window titled `title` on
// `display` shows, each change once, in order, from when it appears until one
// satisfies `last` (included) or `seconds` have passed. Empty when the window
// never appeared.
std::vector<std::uint32_t> centre_colours(const std::string& display, const std::string& title,
                                          const std::function<bool(std::uint32_t)>& last, double seconds);

}  // namespace hm::test
