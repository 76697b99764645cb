#pragma once
// Finding the launcher's windows on the X server, for the test helpers that
// look at them or press keys in them.
#include <X11/Xlib.h>

namespace hm::test {

// The first viewable window under `w` (depth first) titled `title` and wider
// than `min_width` pixels; 0 when there is none.
Window find_titled(Display* dpy, Window w, const char* title, int min_width = 0);

}  // namespace hm::test
