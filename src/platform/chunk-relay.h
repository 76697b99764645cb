#pragma once
// Hands the chunks of a body a transfer pushes (as HTTP clients deliver them)
// to a reader that pulls its text piece by piece, running on a thread of its
// own. Nothing is buffered: push waits until the reader has taken the whole
// chunk or has stopped reading, so the chunk's bytes are never copied here
// and at most one chunk is in flight.
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string_view>
#include <thread>

namespace hm::platform {

class ChunkRelay {
 public:
  // The next piece of the text, valid until the next call; empty at its end.
  using Pull = std::function<std::string_view()>;
  // Pieces handed to the reader are at most this long, so that it can keep
  // its own window of the text small even when a chunk is large.
  static constexpr std::size_t kPiece = 64 << 10;

  // Starts `read` on its thread; it returns when it has what it wants or the
  // text has ended.
  explicit ChunkRelay(std::function<void(const Pull&)> read);
  // Ends the text and waits for the reader (as finish does).
  ~ChunkRelay();
  ChunkRelay(const ChunkRelay&) = delete;
  ChunkRelay& operator=(const ChunkRelay&) = delete;

  // Hands `chunk` to the reader and waits until it has taken all of it.
  // False once the reader has returned: it takes nothing more, and the rest
  // of the body can be received without it.
  bool push(std::string_view chunk);
  // The text has ended (however the transfer went); waits for the reader to
  // return. Everything the reader wrote is then visible to the caller.
  void finish();

 private:
  std::string_view pull();

  std::mutex mutex_;
  std::condition_variable changed_;
  std::string_view pending_;  // of the chunk being pushed, not yet handed over
  bool lent_ = false;         // a piece is with the reader until its next pull
  bool ended_ = false;
  bool returned_ = false;
  std::thread thread_;
};

}  // namespace hm::platform
