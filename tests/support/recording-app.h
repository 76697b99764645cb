#pragma once
// The front end as the tests stand it in: it answers dialogs as it is told,
// records what it was asked (dialogs, events, exits, restarts, tasks), and
// runs background tasks at once unless told to hold them or hand them to an
// executor. Configure it before the first call; read its records once the
// calls have answered.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/app-handle.h"
#include "host/executor.h"

namespace hm::test {

class RecordingApp : public AppHandle {
 public:
  explicit RecordingApp(std::vector<std::string> args = {}, std::deque<bool> answers = {});
  ~RecordingApp() override;

  // How background tasks run.
  enum class Tasks {
    at_once,      // in spawn itself, so that every call has replied when it returns
    held,         // kept until run_held_tasks()
    on_executor,  // on an executor of executor_threads threads, the launcher's own kind
    dropped,      // never
  };

  // ---- configuration
  std::vector<std::string> args;
  LauncherConfig cfg;
  // Message dialogs take these answers in turn, then confirm_answer.
  std::deque<bool> answers;
  bool confirm_answer = false;
  // The folder and save dialogs' answer (nullopt: cancelled).
  std::optional<std::string> dialog_answer;
  // Called with "confirm", "pick_folder" or "save_file" before a dialog is
  // answered; it may throw, as a front end that runs out of memory does.
  std::function<void(std::string_view dialog)> on_dialog;
  // Events go here instead of the record when set (a page bridge).
  std::function<void(const std::string& event, const json::Value& payload)> on_event;
  // Channel messages go here when set, one at a time; otherwise nowhere.
  std::function<void(std::uint64_t channel, const json::Value& message)> on_channel_message;
  // The senders channel() hands out when set (a page bridge's own).
  std::function<ChannelSender(std::uint64_t channel)> channel_with;
  Tasks task_mode = Tasks::at_once;
  std::size_t executor_threads = 64;

  // ---- records
  std::vector<MessageDialog> messages;
  std::vector<FolderDialog> folders;
  std::vector<SaveDialog> saves;
  std::vector<std::pair<std::string, json::Value>> events;
  std::atomic<int> exit_code{-1};  // of the last exit request
  std::atomic<int> exit_requests{0};
  // When the last exit was requested (steady clock ticks).
  std::atomic<std::chrono::steady_clock::rep> exit_at{0};
  std::atomic<int> restarts{0};
  std::atomic<int> spawned{0};

  // The payloads of the recorded events named `event`, in order.
  std::vector<json::Value> payloads(std::string_view event) const;
  void forget_events();
  // Anything at all asked of the front end.
  bool touched() const;
  // Waits until an exit was requested (a closing thread may still hold it).
  bool wait_for_exit(std::chrono::milliseconds limit = std::chrono::seconds(5)) const;
  // Runs the held tasks (those they hold in turn wait for the next call).
  void run_held_tasks();
  std::size_t held_tasks() const;

  // AppHandle
  bool confirm(const MessageDialog& d) override;
  std::optional<std::string> pick_folder(const FolderDialog& d) override;
  std::optional<std::string> save_file(const SaveDialog& d) override;
  void emit(const std::string& event, const json::Value& payload) override;
  void send_channel(std::uint64_t channel, const json::Value& message) override;
  ChannelSender channel(std::uint64_t channel) override;
  void request_exit(int code) override;
  void request_restart() override;
  void spawn(std::function<void()> task) override;
  const std::vector<std::string>& launch_args() const override { return args; }
  const LauncherConfig& config() const override { return cfg; }

 private:
  mutable std::mutex mutex_;
  std::mutex channel_mutex_;
  std::vector<std::function<void()>> held_;
  std::unique_ptr<Executor> executor_;
};

}  // namespace hm::test
