// Start-up benchmark helper: starts a program and reports the seconds from
// its start to the first paint of its window's content, seen on the X server
// as the window's centre pixel leaving the colours of an unpainted window
// (black, or GTK's default background).
//
//   hm-first-paint TITLE PROGRAM [ARG...]
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "x-window.h"

namespace {}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: hm-first-paint TITLE PROGRAM [ARG...]\n");
    return 2;
  }
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) {
    std::fprintf(stderr, "hm-first-paint: no display\n");
    return 2;
  }
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });  // windows come and go while we look
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = fork();
  if (child == 0) {
    execv(argv[2], argv + 2);
    _exit(127);
  }
  int status = 0;
  for (;;) {
    if (waitpid(child, &status, WNOHANG) == child) {
      std::fprintf(stderr, "hm-first-paint: the program ended\n");
      return 1;
    }
    const Window w = hm::test::find_titled(dpy, DefaultRootWindow(dpy), argv[1], 100);
    if (w) {
      XWindowAttributes a;
      XGetWindowAttributes(dpy, w, &a);
      XImage* img = XGetImage(dpy, w, a.width / 2, a.height / 2, 1, 1, AllPlanes, ZPixmap);
      if (img) {
        const unsigned long px = XGetPixel(img, 0, 0) & 0xffffff;
        XDestroyImage(img);
        if (px != 0x000000 && px != 0xf6f5f4) {
          const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
          std::printf("%.3f\n", s);
          std::fflush(stdout);
          kill(child, SIGTERM);
          waitpid(child, &status, 0);
          return 0;
        }
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}
