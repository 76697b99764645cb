#include "host/app-handle.h"

#include <thread>

namespace hm {

ChannelSender AppHandle::channel(std::uint64_t channel) {
  return [this, channel](const json::Value& message) { send_channel(channel, message); };
}

void AppHandle::request_exit_after(int code, std::chrono::milliseconds delay) {
  // Detached: the thread owns nothing but the handle, which lives as long as the process.
  std::thread([this, code, delay] {
    std::this_thread::sleep_for(delay);
    request_exit(code);
  }).detach();
}

}  // namespace hm
