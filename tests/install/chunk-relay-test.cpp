// The relay between a transfer's pushed chunks and a reader that pulls on a
// thread of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/chunk-relay.h"

namespace hm::platform {
namespace {

std::string pattern(std::size_t n, int seed) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i)
    s[i] = static_cast<char>('a' + (i * 7 + static_cast<std::size_t>(seed)) % 26);
  return s;
}

// The reader gets every byte in order, in pieces no longer than kPiece, and
// each piece stays as it was until the reader pulls the next: the pusher
// overwrites its chunk as soon as push returns.
TEST(ChunkRelay, HandsOverEveryByteInOrderInBoundedPieces) {
  const std::vector<std::size_t> sizes = {1, 0, 3, ChunkRelay::kPiece, ChunkRelay::kPiece + 1, 1 << 20, 5};
  std::string expected;
  for (std::size_t i = 0; i < sizes.size(); ++i) expected += pattern(sizes[i], static_cast<int>(i));
  std::string got;
  std::size_t largest = 0, damaged = 0;
  {
    ChunkRelay relay([&](const ChunkRelay::Pull& pull) {
      for (std::string_view piece = pull(); !piece.empty(); piece = pull()) {
        largest = std::max(largest, piece.size());
        const std::size_t at = got.size();
        got.append(piece);
        // Read the piece once more at the end of its time: it must be unchanged.
        if (expected.compare(at, piece.size(), piece) != 0) ++damaged;
      }
    });
    for (std::size_t i = 0; i < sizes.size(); ++i) {
      std::string chunk = pattern(sizes[i], static_cast<int>(i));
      EXPECT_TRUE(relay.push(chunk));
      std::fill(chunk.begin(), chunk.end(), '#');
    }
    relay.finish();
    EXPECT_TRUE(got == expected) << got.size() << " of " << expected.size();
  }
  EXPECT_EQ(largest, ChunkRelay::kPiece);
  EXPECT_EQ(damaged, 0u);
}

// A reader that has what it wants (or gave up) stops pulling: every later
// push returns at once, and the relay ends without waiting on it.
TEST(ChunkRelay, AReaderThatStopsEarlyLetsTheTransferGoOn) {
  struct Case {
    const char* name;
    std::size_t bytes_read;  // what the reader pulls before it returns
  };
  for (const Case& c : {Case{"reads nothing", 0}, Case{"reads a piece", 1},
                        Case{"reads into the second chunk", ChunkRelay::kPiece * 3}}) {
    SCOPED_TRACE(c.name);
    std::size_t read = 0;
    ChunkRelay relay([&](const ChunkRelay::Pull& pull) {
      while (read < c.bytes_read) {
        auto piece = pull();
        if (piece.empty()) return;
        read += piece.size();
      }
    });
    const std::string chunk = pattern(ChunkRelay::kPiece * 2 + 10, 1);
    std::vector<bool> accepted;
    for (int i = 0; i < 4; ++i) accepted.push_back(relay.push(chunk));
    relay.finish();
    // Once it has returned, the reader takes nothing more.
    EXPECT_FALSE(accepted.back());
    EXPECT_FALSE(relay.push(chunk));
    EXPECT_GE(read, c.bytes_read);
  }
}

// The text ends however the transfer ended: with nothing pushed, or with the
// relay going out of scope unfinished, the reader sees its end and returns.
TEST(ChunkRelay, TheReaderSeesTheEndWhateverEndedTheText) {
  int ends = 0;
  {
    ChunkRelay relay([&](const ChunkRelay::Pull& pull) {
      if (pull().empty() && pull().empty()) ++ends;
    });
    relay.finish();
  }
  {
    ChunkRelay relay([&](const ChunkRelay::Pull& pull) {
      while (!pull().empty()) {
      }
      ++ends;
    });
    EXPECT_TRUE(relay.push("abc"));
  }
  EXPECT_EQ(ends, 2);
}

}  // namespace
}  // namespace hm::platform
