#pragma once
// The bridge between the page and the back end, shared by every window (the
// WebKitGTK one and the WebView2 one): the call/answer protocol, the grants
// check, the single ordered queue of answers, events and channel messages to
// the page, batching, and the page-load generation that keeps anything meant
// for an earlier document away from the one shown now. A window supplies only
// what its web view does (a PageHost); nothing here includes a system header,
// so it is tested without a window.
//
// The page side is bridge.js. Page to back end: JSON texts
//   {"kind":"ready","load":TOKEN}
//   {"kind":"invoke","load":TOKEN,"id":N,"cmd":NAME,"args":{...}}
// where TOKEN is chosen by each document, and "ready" is its first message.
// Back end to page: one script per batch, delivery_script(TOKEN, items),
// addressed to the document whose "ready" came last (the page drops a batch
// addressed to another document), with items
//   {"k":"r","id":N,"ok":VALUE} or {"k":"r","id":N,"err":TEXT}   answers
//   {"k":"e","event":NAME,"payload":VALUE}                       events
//   {"k":"c","channel":N,"index":I,"message":VALUE}              channel messages
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "app/commands.h"
#include "base/result.h"
#include "host/app-handle.h"
#include "json/json.h"

namespace hm::shell {

// Answers the page's commands: true when `name` is one (see hm::dispatch).
using CommandHandler = std::function<bool(AppHandle&, std::string_view, const json::Value&, Reply)>;

// Events alone reach the page at most once per frame; answers go at once.
inline constexpr std::chrono::milliseconds kFrame{16};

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
  PageBridge(PageHost& host, AppHandle& app);
  PageBridge(const PageBridge&) = delete;
  PageBridge& operator=(const PageBridge&) = delete;

  // Before the page loads.
  void set_command_handler(CommandHandler handler);
  // A platform service the page may reach within its grants ("app" and
  // "event" are the shell's core and always there), and the name of its page
  // script among the embedded service scripts (empty: none).
  void add_service(std::string name, std::string page_script = {});
  // The embedded scripts every document gets at its start, in order: the
  // bridge's own ("bridge") first, then the services'.
  std::vector<std::string> page_scripts() const;

  // UI thread. A message the page of the app's own origin posted (the window
  // checks the sender before calling this). Malformed messages are ignored.
  void on_page_message(std::string_view text);
  // UI thread. A navigation of the window's page has started (WebView2:
  // NavigationStarting) or committed (WebKitGTK: WEBKIT_LOAD_COMMITTED): a new
  // document may follow. The shown page stays answered (the navigation may
  // never replace it: a download, an error, a cancellation) until a document
  // with another token says "ready"; then everything still queued or still to
  // come for the previous one is dropped, and what goes out is addressed to
  // the new one. Without a navigation, a second "ready" is never obeyed.
  void on_navigation_started();
  // UI thread. The window is going away: nothing more is sent or posted.
  void on_window_closed();

  // Any thread. Events go to whichever page is shown when they are sent.
  void emit(const std::string& event, const json::Value& payload);
  // A sender for the page's channel `id`, bound to the page load current now.
  // Take it while the call that named the channel is dispatched (UI thread):
  // once that page is gone, its messages are dropped. Any thread may send.
  ChannelSender channel(std::uint64_t id);
  // Any thread. Sends on channel `id` of the page load current now.
  void send_channel(std::uint64_t id, const json::Value& message);

  // The current page load; answers and channel messages carry the generation
  // of the call that started them.
  std::uint64_t generation() const;

  // The script that hands `items` (JSON texts) to the document whose load
  // token is `load`.
  static std::string delivery_script(std::string_view load, const std::vector<std::string>& items);

 private:
  struct Service {
    std::string name;
    std::string page_script;
  };

  void handle_invoke(std::uint64_t id, const std::string& cmd, const json::Value& args);
  void answer(std::uint64_t generation, std::uint64_t id, Result<json::Value> result);
  void send_on(std::uint64_t generation, std::uint64_t channel, const json::Value& message);
  // Queues one item for the page load `generation`; dropped when that load is gone.
  void enqueue(std::uint64_t generation, std::string text, bool urgent);
  void schedule_locked();
  void flush();
  void frame_end();

  PageHost& host_;
  AppHandle& app_;
  CommandHandler handler_;
  std::vector<Service> services_;

  mutable std::mutex mutex_;
  std::uint64_t generation_ = 1;
  std::string load_;  // the token of the document addressed now
  bool ready_ = false;
  bool navigating_ = false;  // a new document may say "ready"
  bool closed_ = false;
  std::vector<std::string> outbox_;
  std::map<std::uint64_t, std::uint64_t> channel_next_;
  bool urgent_ = false;
  bool flush_posted_ = false;
  bool frame_busy_ = false;  // a batch went out less than a frame ago
};

}  // namespace hm::shell
