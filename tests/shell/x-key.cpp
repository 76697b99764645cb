// Presses keys in the window with a given title, as a player would: gives it
// the focus and sends each key through the XTest extension. Answers 1 when no
// such window shows within ten seconds.
//
//   hm-x-key TITLE KEYSYM...   (for example: hm-x-key "Select game install folder" Escape)
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

namespace {

Window find_titled(Display* dpy, Window w, const char* title) {
  char* name = nullptr;
  if (XFetchName(dpy, w, &name) && name) {
    const bool match = std::strcmp(name, title) == 0;
    XFree(name);
    XWindowAttributes a;
    if (match && XGetWindowAttributes(dpy, w, &a) && a.map_state == IsViewable) return w;
  }
  Window root, parent, *children = nullptr;
  unsigned n = 0;
  if (!XQueryTree(dpy, w, &root, &parent, &children, &n)) return 0;
  Window found = 0;
  for (unsigned i = 0; i < n && !found; ++i) found = find_titled(dpy, children[i], title);
  if (children) XFree(children);
  return found;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: hm-x-key TITLE KEYSYM...\n");
    return 2;
  }
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return 2;
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < end) {
    if (const Window w = find_titled(dpy, DefaultRootWindow(dpy), argv[1])) {
      // Let the toolkit finish showing it before it gets the key.
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      XRaiseWindow(dpy, w);
      XSetInputFocus(dpy, w, RevertToParent, CurrentTime);
      XSync(dpy, False);
      for (int i = 2; i < argc; ++i) {
        const KeyCode key = XKeysymToKeycode(dpy, XStringToKeysym(argv[i]));
        XTestFakeKeyEvent(dpy, key, True, 0);
        XTestFakeKeyEvent(dpy, key, False, 0);
        XSync(dpy, False);
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
      }
      return 0;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return 1;
}
