#include "platform/chunk-relay.h"

#include <algorithm>
#include <utility>

namespace hm::platform {

ChunkRelay::ChunkRelay(std::function<void(const Pull&)> read)
    : thread_([this, read = std::move(read)] {
        read([this] { return pull(); });
        std::lock_guard lock(mutex_);
        returned_ = true;
        lent_ = false;
        changed_.notify_all();
      }) {}

ChunkRelay::~ChunkRelay() { finish(); }

std::string_view ChunkRelay::pull() {
  std::unique_lock lock(mutex_);
  // The piece lent last time is done with: the pusher may reuse its chunk
  // once nothing of it is pending or lent.
  lent_ = false;
  if (pending_.empty()) changed_.notify_all();
  changed_.wait(lock, [&] { return !pending_.empty() || ended_; });
  if (pending_.empty()) return {};
  const std::string_view piece = pending_.substr(0, std::min(kPiece, pending_.size()));
  pending_.remove_prefix(piece.size());
  lent_ = true;
  return piece;
}

bool ChunkRelay::push(std::string_view chunk) {
  std::unique_lock lock(mutex_);
  if (returned_ || chunk.empty()) return !returned_;
  pending_ = chunk;
  changed_.notify_all();
  changed_.wait(lock, [&] { return returned_ || (pending_.empty() && !lent_); });
  pending_ = {};
  return !returned_;
}

void ChunkRelay::finish() {
  {
    std::lock_guard lock(mutex_);
    ended_ = true;
    changed_.notify_all();
  }
  if (thread_.joinable()) thread_.join();
}

}  // namespace hm::platform
