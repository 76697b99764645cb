#pragma once
// Runs a transfer that pushes its body's chunks (as HTTP clients deliver
// them) on a thread of its own, and hands them to a reader on the calling
// thread that pulls its text piece by piece; what the reader builds is
// allocated where the rest of its work is. Nothing is buffered: a push waits
// until the reader has taken the whole chunk or is done reading, so the
// chunk's bytes are never copied here and at most one chunk is in flight.
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string_view>
#include <thread>

namespace hm::platform {

class ChunkRelay {
 public:
  // Hands a chunk over; false once the reader is done reading (the rest of
  // the body can be received without it).
  using Push = std::function<bool(std::string_view)>;
  // Pieces handed to the reader are at most this long, so that it can keep
  // its own window of the text small even when a chunk is large.
  static constexpr std::size_t kPiece = 64 << 10;

  // Starts `transfer` on its thread; the text ends when it returns.
  explicit ChunkRelay(std::function<void(const Push&)> transfer);
  // As finish.
  ~ChunkRelay();
  ChunkRelay(const ChunkRelay&) = delete;
  ChunkRelay& operator=(const ChunkRelay&) = delete;

  // The next piece of the text, valid until the next call; empty at its end.
  std::string_view pull();
  // The reader is done, whether or not it read to the end: waits for the
  // transfer to return. Everything the transfer wrote is then visible here.
  void finish();

 private:
  bool push(std::string_view chunk);

  std::mutex mutex_;
  std::condition_variable changed_;
  std::string_view pending_;  // of the chunk being pushed, not yet handed over
  bool lent_ = false;         // a piece is with the reader until its next pull
  bool ended_ = false;        // the transfer returned
  bool done_reading_ = false;
  std::thread thread_;
};

}  // namespace hm::platform
