#include "window-pixels.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "x-window.h"

namespace hm::test {

std::vector<std::uint32_t> centre_colours(const std::string& display, const std::string& title,
                                          const std::function<bool(std::uint32_t)>& last, double seconds) {
  std::vector<std::uint32_t> seen;
  Display* dpy = XOpenDisplay(display.c_str());
  if (dpy == nullptr) return seen;
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });  // windows come and go while we look
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  Window w = 0;
  while (std::chrono::steady_clock::now() < end) {
    if (w == 0) w = find_titled(dpy, DefaultRootWindow(dpy), title.c_str(), 100);
    XWindowAttributes a;
    if (w != 0 && XGetWindowAttributes(dpy, w, &a)) {
      if (XImage* img = XGetImage(dpy, w, a.width / 2, a.height / 2, 1, 1, AllPlanes, ZPixmap)) {
        const auto px = static_cast<std::uint32_t>(XGetPixel(img, 0, 0) & 0xffffff);
        XDestroyImage(img);
        if (seen.empty() || seen.back() != px) seen.push_back(px);
        if (last(px)) break;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(w == 0 ? 5 : 1));
  }
  XCloseDisplay(dpy);
  return seen;
}

}  // namespace hm::test
