#pragma once
// The bridge between the page and the back end, shared by every window (the
// WebKitGTK one and the WebView2 one): the call/answer protocol, the grants
// check, the single ordered queue of answers, events and channel messages to
// the page, batching, and the page-load generation that keeps anything meant
// for an earlier document away from the one shown now. A window supplies only
// what its web view does (a PageHost); nothing here includes a system header,
// so it is tested without a window.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "app-handle.h"
#include "commands.h"
#include "json.h"
#include "result.h"

namespace hm::shell {

// Answers the page's commands: true when `name` is one (see hm::dispatch).
using CommandHandler = std::function<bool(AppHandle&, std::string_view, const json::Value&, Reply)>;

// What a window's web view does for the bridge.
class PageHost {
 public:
  virtual ~PageHost() = default;
  // Runs `fn` on the window's UI thread after `delay` (zero: as soon as the
  // loop is free). Callable from any thread; never runs `fn` inline.
  virtual void post_to_ui(std::function<void()> fn, std::chrono::milliseconds delay) = 0;
  // Evaluates `script` in the page shown now. UI thread only.
  virtual void run_script(const std::string& script) = 0;
};

class PageBridge {
 public:
  // `services`: the platform services registered, which the page may reach
  // within its grants ("app" and "event" are the shell's core and always there).
  PageBridge(PageHost& host, AppHandle& app);

  void set_command_handler(CommandHandler handler);
  void add_service(std::string name);

  // UI thread. A message the page of the app's own origin posted (the window
  // checks the sender before calling this). Malformed messages are ignored.
  void on_page_message(std::string_view text);
  // UI thread. A new document was committed: everything still queued or
  // still to come for the previous one is dropped, and sending waits until the
  // new page's bridge says it is ready.
  void on_page_committed();
  // UI thread. The window is going away: nothing more is sent.
  void on_window_closed();

  // Any thread.
  void emit(const std::string& event, const json::Value& payload);
  void send_channel(std::uint64_t channel, const json::Value& message);

  // The current page load; answers and channel messages carry the generation
  // of the call that started them.
  std::uint64_t generation() const;

 private:
  // ... implementation state: outbox, generation, page_ready, channel indexes.
  PageHost& host_;
  AppHandle& app_;
  CommandHandler handler_;
  std::vector<std::string> services_;
  mutable std::mutex mutex_;
};

}  // namespace hm::shell
