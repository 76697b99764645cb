/*
 * Searches a window tree recursively, testing a window before its children, and hands back the
 * first viewable match of an exact title.
 */
#include "x-window.h"

#include <X11/Xutil.h>

#include <cstring>

namespace hm::test {

Window find_titled(Display* dpy, Window w, const char* title, int min_width) {
  char* name = nullptr;
  if (XFetchName(dpy, w, &name) && name) {
    const bool match = std::strcmp(name, title) == 0;
    XFree(name);
    XWindowAttributes a;
    if (match && XGetWindowAttributes(dpy, w, &a) && a.map_state == IsViewable && a.width > min_width)
      return w;
  }
  Window root, parent, *children = nullptr;
  unsigned n = 0;
  if (!XQueryTree(dpy, w, &root, &parent, &children, &n)) return 0;
  Window found = 0;
  // XQueryTree lists children from the bottom of the stack up, so of two matching siblings the
  // lower one wins.
  for (unsigned i = 0; i < n && !found; ++i) found = find_titled(dpy, children[i], title, min_width);
  if (children) XFree(children);
  return found;
}

}  // namespace hm::test
