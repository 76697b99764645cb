#pragma once
// What commands receive from the front end that hosts them (the desktop window,
// or the headless harness): native dialogs, events to the page, the exit
// request, background tasks, the launcher's own arguments and configuration.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/config.h"
#include "json/json.h"

namespace hm {

struct MessageDialog {
  std::string title;
  std::string message;  // buttons: OK and Cancel
  // The page's own messages belong to the window; the back end's questions
  // (elevation) stand alone.
  bool owned_by_window = false;
};

struct DialogFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot
};

struct FolderDialog {
  std::string title;
  std::optional<std::string> default_path;
};

struct SaveDialog {
  std::string title;
  std::optional<std::string> default_path;  // starting folder
  std::optional<std::string> file_name;     // proposed name
  std::vector<DialogFilter> filters;
};

// The variable in which a copy of the launcher started by this one (a
// restart, the elevated relaunch) finds the processes it must outlive before
// it opens the web view's data folder: process IDs, comma-separated.
inline constexpr const char* kRestartedFromVariable = "HM_RESTARTED_FROM";

// Sends one message on a page's channel; see AppHandle::channel.
using ChannelSender = std::function<void(const json::Value&)>;

class AppHandle {
 public:
  virtual ~AppHandle() = default;

  // Native dialogs. Blocking: call them only from background tasks; the
  // front end shows them on its own UI thread while the caller waits.
  virtual bool confirm(const MessageDialog& d) = 0;  // true for OK
  virtual std::optional<std::string> pick_folder(const FolderDialog& d) = 0;
  virtual std::optional<std::string> save_file(const SaveDialog& d) = 0;

  // Sends a named event to the page. Any thread; never fails.
  virtual void emit(const std::string& event, const json::Value& payload) = 0;
  // Sends one message on a channel the page passed as an argument (for
  // example the updater's download events). Any thread; in order per channel.
  virtual void send_channel(std::uint64_t channel, const json::Value& message) = 0;
  // A sender for `channel` bound to the page that named it. Take it while the
  // call is dispatched, before any background task starts: a window drops
  // what it sends once that page has been replaced (reloaded), so a new page
  // never sees messages meant for a channel id of the old one. Any thread
  // may send. By default, send_channel(channel, message).
  virtual ChannelSender channel(std::uint64_t channel);

  // Asks the application to exit with `code`. Any thread; returns at once.
  virtual void request_exit(int code) = 0;
  // A closing thread: sleeps `delay`, then request_exit(code). Returns at once.
  virtual void request_exit_after(int code, std::chrono::milliseconds delay);

  // Asks the application to start itself again and exit. Any thread.
  virtual void request_restart() = 0;

  // The processes a copy started by this one must outlive, as the value of
  // kRestartedFromVariable: this process, and whatever of its own outlives it
  // (a web view's browser process). By default this process alone.
  virtual std::string replaced_processes() const;

  // Runs `task` on the background executor.
  virtual void spawn(std::function<void()> task) = 0;

  // The launcher's command-line arguments after the program path.
  virtual const std::vector<std::string>& launch_args() const = 0;

  virtual const LauncherConfig& config() const = 0;
};

}  // namespace hm
