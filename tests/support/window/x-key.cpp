// Presses keys in the window with a given title, as a player would: gives it
// the focus, waits until it really has it, and sends each key through the
// XTest extension. When the last key is Escape, waits until the window has
// gone, pressing Escape again while it stays (a toolkit that was still busy
// drops a key). Answers 1 when no such window shows within ten seconds, 3
// when it never takes the focus or an Escape never closes it.
//
//   hm-x-key TITLE KEYSYM...   (for example: hm-x-key "Select game install folder" Escape)
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "x-window.h"

namespace {

using Clock = std::chrono::steady_clock;

// True when the input focus is `w` or one of its descendants.
bool has_focus(Display* dpy, Window w) {
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(dpy, &focus, &revert);
  while (focus != 0 && focus != PointerRoot) {
    if (focus == w) return true;
    Window root, parent, *children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(dpy, focus, &root, &parent, &children, &n)) return false;
    if (children) XFree(children);
    if (parent == root) return false;
    focus = parent;
  }
  return false;
}

void press(Display* dpy, const char* keysym) {
  const KeyCode key = XKeysymToKeycode(dpy, XStringToKeysym(keysym));
  XTestFakeKeyEvent(dpy, key, True, 0);
  XTestFakeKeyEvent(dpy, key, False, 0);
  XSync(dpy, False);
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
  const char* title = argv[1];
  Window w = 0;
  for (const auto end = Clock::now() + std::chrono::seconds(10); !w && Clock::now() < end;) {
    w = hm::test::find_titled(dpy, DefaultRootWindow(dpy), title);
    if (!w) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (!w) return 1;
  // Let the toolkit finish showing it, then hand it the focus until it holds.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  bool focused = false;
  for (const auto end = Clock::now() + std::chrono::seconds(10); !focused && Clock::now() < end;) {
    XRaiseWindow(dpy, w);
    XSetInputFocus(dpy, w, RevertToParent, CurrentTime);
    XSync(dpy, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    focused = has_focus(dpy, w);
  }
  if (!focused) {
    std::fprintf(stderr, "hm-x-key: \"%s\" never took the focus\n", title);
    return 3;
  }
  for (int i = 2; i < argc; ++i) {
    press(dpy, argv[i]);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
  if (std::strcmp(argv[argc - 1], "Escape") != 0) return 0;
  for (const auto end = Clock::now() + std::chrono::seconds(20); Clock::now() < end;) {
    for (int i = 0; i < 20; ++i) {
      if (!hm::test::find_titled(dpy, DefaultRootWindow(dpy), title)) return 0;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    XSetInputFocus(dpy, w, RevertToParent, CurrentTime);
    press(dpy, "Escape");
  }
  std::fprintf(stderr, "hm-x-key: \"%s\" stayed after Escape\n", title);
  return 3;
}
