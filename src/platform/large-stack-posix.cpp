/*
 * Runs a callable on a new thread with a stack of the requested size and returns once it has
 * finished.
 */
#include <pthread.h>

#include "platform/large-stack.h"

namespace hm::platform {

Result<void> run_with_stack(std::size_t bytes, const std::function<void()>& work) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return err("no thread attributes");
  pthread_t thread;
  // A refused stack size skips pthread_create, so work never runs on a default stack.
  const bool started = pthread_attr_setstacksize(&attr, bytes) == 0 &&
                       pthread_create(
                           &thread, &attr,
                           [](void* data) -> void* {
                             (*static_cast<const std::function<void()>*>(data))();
                             return nullptr;
                           },
                           const_cast<std::function<void()>*>(&work)) == 0;
  pthread_attr_destroy(&attr);
  if (!started) return err("no thread with that stack");
  // The thread holds only a pointer to work, so the caller must wait here.
  pthread_join(thread, nullptr);
  return {};
}

}  // namespace hm::platform
