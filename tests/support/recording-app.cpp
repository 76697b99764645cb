#include "recording-app.h"

#include <thread>

namespace hm::test {

RecordingApp::RecordingApp(std::vector<std::string> args, std::deque<bool> answers)
    : args(std::move(args)), answers(std::move(answers)) {}

// The executor goes first: its tasks may still use what the app records.
RecordingApp::~RecordingApp() { executor_.reset(); }

std::vector<json::Value> RecordingApp::payloads(std::string_view event) const {
  std::lock_guard lock(mutex_);
  std::vector<json::Value> found;
  for (const auto& [name, payload] : events) {
    if (name == event) found.push_back(payload);
  }
  return found;
}

void RecordingApp::forget_events() {
  std::lock_guard lock(mutex_);
  events.clear();
}

bool RecordingApp::touched() const {
  std::lock_guard lock(mutex_);
  return !messages.empty() || !folders.empty() || !saves.empty() || !events.empty() || exit_requests > 0 ||
         restarts > 0 || spawned > 0;
}

bool RecordingApp::wait_for_exit(std::chrono::milliseconds limit) const {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (exit_requests == 0 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return exit_requests > 0;
}

void RecordingApp::run_held_tasks() {
  std::vector<std::function<void()>> now;
  {
    std::lock_guard lock(mutex_);
    now.swap(held_);
  }
  for (auto& task : now) task();
}

std::size_t RecordingApp::held_tasks() const {
  std::lock_guard lock(mutex_);
  return held_.size();
}

bool RecordingApp::confirm(const MessageDialog& d) {
  if (on_dialog) on_dialog("confirm");
  std::lock_guard lock(mutex_);
  messages.push_back(d);
  if (answers.empty()) return confirm_answer;
  const bool answer = answers.front();
  answers.pop_front();
  return answer;
}

std::optional<std::string> RecordingApp::pick_folder(const FolderDialog& d) {
  if (on_dialog) on_dialog("pick_folder");
  std::lock_guard lock(mutex_);
  folders.push_back(d);
  return dialog_answer;
}

std::optional<std::string> RecordingApp::save_file(const SaveDialog& d) {
  if (on_dialog) on_dialog("save_file");
  std::lock_guard lock(mutex_);
  saves.push_back(d);
  return dialog_answer;
}

void RecordingApp::emit(const std::string& event, const json::Value& payload) {
  if (on_event) return on_event(event, payload);
  std::lock_guard lock(mutex_);
  events.emplace_back(event, payload);
}

void RecordingApp::send_channel(std::uint64_t channel, const json::Value& message) {
  std::lock_guard lock(channel_mutex_);
  if (on_channel_message) on_channel_message(channel, message);
}

ChannelSender RecordingApp::channel(std::uint64_t channel) {
  if (channel_with) return channel_with(channel);
  return AppHandle::channel(channel);
}

void RecordingApp::request_exit(int code) {
  exit_at = std::chrono::steady_clock::now().time_since_epoch().count();
  exit_code = code;
  ++exit_requests;
}

void RecordingApp::request_restart() { ++restarts; }

void RecordingApp::spawn(std::function<void()> task) {
  ++spawned;
  switch (task_mode) {
    case Tasks::at_once:
      task();
      return;
    case Tasks::held: {
      std::lock_guard lock(mutex_);
      held_.push_back(std::move(task));
      return;
    }
    case Tasks::on_executor: {
      {
        std::lock_guard lock(mutex_);
        if (!executor_) executor_ = std::make_unique<Executor>(executor_threads);
      }
      executor_->spawn(std::move(task));
      return;
    }
    case Tasks::dropped:
      return;
  }
}

}  // namespace hm::test
