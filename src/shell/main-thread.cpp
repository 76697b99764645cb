#include "shell/main-thread.h"

#include <glib.h>

#include <thread>

namespace hm::shell {

namespace {
std::thread::id g_main_thread;
}

void mark_main_thread() { g_main_thread = std::this_thread::get_id(); }
bool on_main_thread() { return std::this_thread::get_id() == g_main_thread; }

namespace {

gboolean run_once(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

void drop(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

void run_on_main(std::function<void()> fn, int priority) {
  g_idle_add_full(priority, run_once, new std::function<void()>(std::move(fn)), drop);
}

void run_on_main_after(std::function<void()> fn, std::chrono::milliseconds delay) {
  auto* heap = new std::function<void()>(std::move(fn));
  if (delay.count() <= 0) {
    g_idle_add_full(G_PRIORITY_DEFAULT, run_once, heap, drop);
  } else {
    g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()), run_once, heap, drop);
  }
}

}  // namespace hm::shell
