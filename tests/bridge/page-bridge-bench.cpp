// Throughput of the page bridge without a web view: install-progress-shaped
// events emitted from several threads while a UI thread serves the bridge's
// posts on time (frames of 16 ms), and the round trip of answers meanwhile.
// Prints events per second, batches, script bytes and answer latency; run by
// hand on an optimised build:
//
//   hm-bridge-bench [EVENTS] [THREADS]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "shell/page-bridge.h"

namespace {

using Clock = std::chrono::steady_clock;

// A UI thread that runs posted functions when they are due.
class TimedHost : public hm::shell::PageHost {
 public:
  // The thread starts running loop() inside this initialiser, so ui_ has to stay the last member:
  // the mutex, the queue and the counters are then already constructed when loop() touches them.
  TimedHost() : ui_([this] { loop(); }) {}
  // Functions still queued when stop_ is seen are dropped, not run; one that is already running
  // finishes before join returns.
  ~TimedHost() override {
    {
      // Setting stop_ under the mutex keeps loop() from testing it, missing the change and then
      // sleeping through the notification.
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    ui_.join();
  }
  void post_to_ui(std::function<void()> fn, std::chrono::milliseconds delay) override {
    {
      std::lock_guard lock(mutex_);
      // A multimap lets several functions share a due time, and equal keys keep their insertion
      // order, so they run in the order they were posted.
      due_.emplace(Clock::now() + delay, std::move(fn));
    }
    wake_.notify_all();
  }
  void run_script(const std::string& script) override {
    ++batches;
    bytes += script.size();
    // Count items the way the page would see them.
    std::size_t n = 0;
    // Each item in a batch opens with this key, so its occurrences give the item count without
    // parsing JSON. The benchmark's own payloads must not contain the same text, or they would be
    // counted too.
    for (std::size_t at = script.find("{\"k\":"); at != std::string::npos;
         at = script.find("{\"k\":", at + 1)) {
      // The nine characters compared are the item's opening with kind "r", an answer; other kinds
      // count only towards delivered.
      if (script.compare(at, 9, "{\"k\":\"r\",") == 0) answered.fetch_add(1);
      ++n;
    }
    delivered.fetch_add(n);
  }

  std::atomic<std::size_t> delivered = 0;
  std::atomic<std::size_t> answered = 0;
  std::size_t batches = 0;  // UI thread
  std::size_t bytes = 0;    // UI thread

 private:
  void loop() {
    std::unique_lock lock(mutex_);
    while (!stop_) {
      if (due_.empty()) {
        // After any wake-up the loop starts over, which covers spurious wake-ups, a stop, and a
        // newly posted function that is due earlier than the one being waited for.
        wake_.wait(lock);
        continue;
      }
      auto first = due_.begin();
      if (first->first > Clock::now()) {
        wake_.wait_until(lock, first->first);
        continue;
      }
      // The function is taken out of the map before unlocking, because other threads may change
      // the map while it runs.
      auto fn = std::move(first->second);
      due_.erase(first);
      // Run without the lock: fn may itself call post_to_ui, which takes the same non-recursive
      // mutex.
      lock.unlock();
      fn();
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::multimap<Clock::time_point, std::function<void()>> due_;
  bool stop_ = false;
  std::thread ui_;
};

class BenchApp : public hm::AppHandle {
 public:
  bool confirm(const hm::MessageDialog&) override { return false; }
  std::optional<std::string> pick_folder(const hm::FolderDialog&) override { return std::nullopt; }
  std::optional<std::string> save_file(const hm::SaveDialog&) override { return std::nullopt; }
  void emit(const std::string& event, const hm::json::Value& payload) override {
    bridge->emit(event, payload);
  }
  void send_channel(std::uint64_t channel, const hm::json::Value& message) override {
    bridge->send_channel(channel, message);
  }
  void request_exit(int) override {}
  void request_restart() override {}
  void spawn(std::function<void()> task) override { std::thread(std::move(task)).detach(); }
  const std::vector<std::string>& launch_args() const override { return args; }
  const hm::LauncherConfig& config() const override { return cfg; }

  // Set after construction, since the bridge's constructor needs the app first; it must be set
  // before the first emit or send_channel.
  hm::shell::PageBridge* bridge = nullptr;
  std::vector<std::string> args;
  hm::LauncherConfig cfg;
};

}  // namespace

int main(int argc, char** argv) {
  const std::size_t events = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1'000'000;
  const std::size_t threads = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 4;
  TimedHost host;
  BenchApp app;
  hm::shell::PageBridge bridge(host, app);
  app.bridge = &bridge;
  // Answers on the spot without spawning a task, so the measured latency is that of the bridge and
  // the UI loop, not of any work.
  bridge.set_command_handler([](hm::AppHandle&, std::string_view, const hm::json::Value&, hm::Reply reply) {
    reply(hm::json::Value("pong"));
    return true;
  });
  bridge.on_page_message(R"({"kind":"ready","load":"bench"})");

  const auto start = Clock::now();
  std::vector<std::thread> emitters;
  for (std::size_t t = 0; t < threads; ++t) {
    emitters.emplace_back([&, t] {
      // Threads take interleaved numbers, so each event is emitted exactly once: with 4 threads,
      // thread 1 emits 1, 5, 9 and so on.
      for (std::size_t n = t; n < events; n += threads) {
        hm::json::Value p = hm::json::Value::object();
        p.set("phase", "downloading");
        p.set("file", "Harrowmere/Content/Paks/pakchunk0-Windows.pak");
        // Widened to 64 bits before multiplying; the last of the default million events gives
        // about 1.05e12, just under the 2^40 total.
        p.set("downloadedBytes", static_cast<std::uint64_t>(n) * 1048576);
        p.set("totalBytes", std::uint64_t{1} << 40);
        p.set("filesDone", static_cast<std::uint64_t>(n / 1000));
        p.set("filesTotal", 1000);
        app.emit("game-install-progress", p);
      }
    });
  }
  // Meanwhile the page calls: each answer's time from call to delivery.
  std::vector<double> latencies;
  std::atomic<bool> emitting = true;
  std::thread caller([&] {
    for (std::uint64_t id = 1; emitting; ++id) {
      // Read before posting, so an answer that arrives at once is still noticed. Only one call is
      // open at a time, so the next increase belongs to it.
      const std::size_t before = host.answered.load();
      const auto sent = Clock::now();
      // on_page_message belongs to the UI thread: post it there.
      host.post_to_ui(
          [&bridge, id] {
            bridge.on_page_message(R"({"kind":"invoke","load":"bench","id":)" + std::to_string(id) +
                                   R"(,"cmd":"ping","args":{}})");
          },
          std::chrono::milliseconds(0));
      while (host.answered.load() == before) std::this_thread::yield();
      latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  for (auto& t : emitters) t.join();
  // At this point the events are only handed to the bridge; delivery may still lag behind, hence
  // the separate time taken below.
  const auto emitted = Clock::now();
  while (host.delivered.load() - host.answered.load() < events)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const auto done = Clock::now();
  emitting = false;
  // The caller finishes its open call before it ends; only after this join may latencies be read
  // and sorted here.
  caller.join();

  const double emit_s = std::chrono::duration<double>(emitted - start).count();
  const double total_s = std::chrono::duration<double>(done - start).count();
  std::sort(latencies.begin(), latencies.end());
  // Picks a sample by rank, rounding down, from the sorted list: with 10 samples the median is
  // index 4 (0.5 * 9 = 4.5).
  auto pct = [&](double p) {
    return latencies.empty()
               ? 0.0
               : latencies[static_cast<std::size_t>(p * static_cast<double>(latencies.size() - 1))];
  };
  std::printf("events: %zu from %zu threads\n", events, threads);
  std::printf("emitted in %.3f s (%.0f events/s); all delivered after %.3f s (%.0f events/s)\n", emit_s,
              static_cast<double>(events) / emit_s, total_s, static_cast<double>(events) / total_s);
  std::printf("batches: %zu, script bytes: %zu (%.1f MB/s)\n", host.batches, host.bytes,
              static_cast<double>(host.bytes) / total_s / 1e6);
  std::printf("answers meanwhile: %zu, latency ms median %.3f, p99 %.3f, max %.3f\n", latencies.size(),
              pct(0.5), pct(0.99), latencies.empty() ? 0.0 : latencies.back());
  return 0;
}
