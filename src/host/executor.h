#pragma once
// The background executor for commands that run as tasks. Tasks may block for
// a long time (a native dialog waiting for the player, a download), so the
// pool grows a thread whenever every worker is busy, up to a limit, and idle
// workers leave after a while.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "host/thread-set.h"

namespace hm {

class Executor {
 public:
  explicit Executor(std::size_t max_threads = 64);
  // Stops taking tasks and waits for the queued and running ones.
  ~Executor();
  Executor(const Executor&) = delete;
  Executor& operator=(const Executor&) = delete;

  void spawn(std::function<void()> task);

 private:
  void work();

  std::size_t max_threads_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable drained_;
  std::deque<std::function<void()>> queue_;
  std::size_t threads_ = 0;
  std::size_t idle_ = 0;
  bool stopping_ = false;
  ThreadSet workers_;  // last: joined before the state they use goes
};

}  // namespace hm
