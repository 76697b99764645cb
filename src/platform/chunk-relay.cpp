#include "platform/chunk-relay.h"

#include <algorithm>
#include <utility>

namespace hm::platform {

ChunkRelay::ChunkRelay(std::function<void(const Push&)> transfer)
    : thread_([this, transfer = std::move(transfer)] {
        transfer([this](std::string_view chunk) { return push(chunk); });
        std::lock_guard lock(mutex_);
        ended_ = true;
        changed_.notify_all();
      }) {}

ChunkRelay::~ChunkRelay() { finish(); }

bool ChunkRelay::push(std::string_view chunk) {
  std::unique_lock lock(mutex_);
  if (done_reading_ || chunk.empty()) return !done_reading_;
  pending_ = chunk;
  changed_.notify_all();
  changed_.wait(lock, [&] { return done_reading_ || (pending_.empty() && !lent_); });
  pending_ = {};
  return !done_reading_;
}

std::string_view ChunkRelay::pull() {
  std::unique_lock lock(mutex_);
  // The piece lent last time is done with: the transfer may reuse its chunk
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

void ChunkRelay::finish() {
  {
    std::lock_guard lock(mutex_);
    done_reading_ = true;
    lent_ = false;
    changed_.notify_all();
  }
  if (thread_.joinable()) thread_.join();
}

}  // namespace hm::platform
