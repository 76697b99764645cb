#include "host/thread-set.h"

#include <utility>

namespace hm {

ThreadSet::~ThreadSet() {
  std::list<Entry> all;
  {
    std::lock_guard lock(mutex_);
    all.splice(all.end(), threads_);
  }
  // Joined without the lock: an ending thread takes it to mark itself done.
  for (Entry& e : all) e.thread.join();
}

void ThreadSet::start(std::function<void()> work) {
  std::list<Entry> finished;
  std::lock_guard lock(mutex_);
  for (auto it = threads_.begin(); it != threads_.end();) {
    auto next = std::next(it);
    if (it->done) finished.splice(finished.end(), threads_, it);
    it = next;
  }
  auto entry = threads_.emplace(threads_.end());
  entry->thread = std::thread([this, entry, work = std::move(work)] {
    work();
    std::lock_guard done_lock(mutex_);
    entry->done = true;
  });
  // A thread marked done has left its work and only has to return: joining is immediate.
  for (Entry& e : finished) e.thread.join();
}

}  // namespace hm
