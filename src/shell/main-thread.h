#pragma once
// Handing work to the GTK main loop from any thread.
#include <chrono>
#include <functional>

namespace hm::shell {

// Records the calling thread as the main thread. Called once at start.
void mark_main_thread();
bool on_main_thread();

// Queues `fn` to run on the main loop. Uses g_idle_add_full, which is safe from
// any thread, also before the loop runs.
void run_on_main(std::function<void()> fn, int priority);
inline void run_on_main(std::function<void()> fn) {
  run_on_main(std::move(fn), 200 /* G_PRIORITY_DEFAULT_IDLE */);
}

// Queues `fn` to run on the main loop after `delay` (zero: when the loop is
// free), at the default priority. Safe from any thread.
void run_on_main_after(std::function<void()> fn, std::chrono::milliseconds delay);

}  // namespace hm::shell
