#include "host/app-handle.h"

#include <thread>

#include "host/thread-set.h"
#include "platform/platform.h"

namespace hm {

ChannelSender AppHandle::channel(std::uint64_t channel) {
  return [this, channel](const json::Value& message) { send_channel(channel, message); };
}

void AppHandle::request_exit_after(int code, std::chrono::milliseconds delay) {
  // The handle lives as long as the process, and so does this set: its threads
  // are never waited for.
  static ThreadSet* const closing = new ThreadSet;
  closing->start([this, code, delay] {
    std::this_thread::sleep_for(delay);
    request_exit(code);
  });
}

std::string AppHandle::replaced_processes() const { return std::to_string(platform::current_process_id()); }

}  // namespace hm
