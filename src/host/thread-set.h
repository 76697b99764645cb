#pragma once
// Threads that nobody waits for, without detaching them. Detaching a thread
// that is about to end can hang the MinGW thread library (seen under Wine:
// a few detach calls in a thousand never returned), so the launcher keeps
// every background thread joinable: finished ones are joined when the next
// one starts, and the rest when the set is destroyed.
#include <functional>
#include <list>
#include <mutex>
#include <thread>

namespace hm {

class ThreadSet {
 public:
  ThreadSet() = default;
  ~ThreadSet();  // joins every thread
  ThreadSet(const ThreadSet&) = delete;
  ThreadSet& operator=(const ThreadSet&) = delete;

  void start(std::function<void()> work);

 private:
  struct Entry {
    std::thread thread;
    bool done = false;
  };
  std::mutex mutex_;
  std::list<Entry> threads_;
};

}  // namespace hm
