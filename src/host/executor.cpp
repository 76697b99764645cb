#include "host/executor.h"

#include <chrono>

namespace hm {

namespace {
constexpr auto kIdleTimeout = std::chrono::seconds(20);
}

Executor::Executor(std::size_t max_threads) : max_threads_(max_threads == 0 ? 1 : max_threads) {}

Executor::~Executor() {
  std::unique_lock lock(mutex_);
  stopping_ = true;
  wake_.notify_all();
  drained_.wait(lock, [this] { return threads_ == 0; });
}

void Executor::spawn(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  if (stopping_) return;
  queue_.push_back(std::move(task));
  if (idle_ >= queue_.size() || threads_ >= max_threads_) {
    wake_.notify_one();
    return;
  }
  ++threads_;
  // Workers are counted: the destructor waits for the count to reach zero, then joins them.
  workers_.start([this] { work(); });
}

void Executor::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    const bool woke = wake_.wait_for(lock, kIdleTimeout, [this] { return !queue_.empty() || stopping_; });
    --idle_;
    if (queue_.empty() && (stopping_ || !woke)) break;
    if (queue_.empty()) continue;
    std::function<void()> task = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    // Tasks answer their own failures; anything still thrown must not end the
    // launcher, nor this worker.
    try {
      task();
    } catch (...) {
    }
    task = nullptr;
    lock.lock();
  }
  --threads_;
  if (threads_ == 0) drained_.notify_all();
}

}  // namespace hm
