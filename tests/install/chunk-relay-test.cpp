// The relay between a transfer that pushes chunks on a thread of its own and
// a reader that pulls them on the calling thread.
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
// each piece stays as it was until the reader pulls the next: the transfer
// overwrites its chunk as soon as push returns.
TEST(ChunkRelay, HandsOverEveryByteInOrderInBoundedPieces) {
  const std::vector<std::size_t> sizes = {1, 0, 3, ChunkRelay::kPiece, ChunkRelay::kPiece + 1, 1 << 20, 5};
  std::string expected;
  for (std::size_t i = 0; i < sizes.size(); ++i) expected += pattern(sizes[i], static_cast<int>(i));
  std::vector<bool> accepted;
  std::string got;
  std::size_t largest = 0, damaged = 0;
  {
    ChunkRelay relay([&](const ChunkRelay::Push& push) {
      for (std::size_t i = 0; i < sizes.size(); ++i) {
        std::string chunk = pattern(sizes[i], static_cast<int>(i));
        accepted.push_back(push(chunk));
        std::fill(chunk.begin(), chunk.end(), '#');
      }
    });
    for (std::string_view piece = relay.pull(); !piece.empty(); piece = relay.pull()) {
      largest = std::max(largest, piece.size());
      const std::size_t at = got.size();
      got.append(piece);
      // Read the piece once more at the end of its time: it must be unchanged.
      if (expected.compare(at, piece.size(), piece) != 0) ++damaged;
    }
    relay.finish();
  }
  EXPECT_TRUE(got == expected) << got.size() << " of " << expected.size();
  EXPECT_EQ(accepted, std::vector<bool>(sizes.size(), true));
  EXPECT_EQ(largest, ChunkRelay::kPiece);
  EXPECT_EQ(damaged, 0u);
}

// A reader that has what it wants (or gave up) stops pulling: every later
// push returns at once, and the transfer goes on to its end.
TEST(ChunkRelay, AReaderThatStopsEarlyLetsTheTransferGoOn) {
  struct Case {
    const char* name;
    std::size_t bytes_read;  // what the reader pulls before it is done
  };
  for (const Case& c : {Case{"reads nothing", 0}, Case{"reads a piece", 1},
                        Case{"reads into the second chunk", ChunkRelay::kPiece * 3}}) {
    SCOPED_TRACE(c.name);
    std::vector<bool> accepted;
    std::size_t read = 0;
    {
      ChunkRelay relay([&](const ChunkRelay::Push& push) {
        const std::string chunk = pattern(ChunkRelay::kPiece * 2 + 10, 1);
        for (int i = 0; i < 4; ++i) accepted.push_back(push(chunk));
      });
      while (read < c.bytes_read) {
        auto piece = relay.pull();
        if (piece.empty()) break;
        read += piece.size();
      }
      relay.finish();
    }
    // Once the reader is done, the transfer's pushes are refused, and it ends.
    ASSERT_EQ(accepted.size(), 4u);
    EXPECT_FALSE(accepted.back());
    EXPECT_GE(read, c.bytes_read);
  }
}

// The text ends when the transfer returns, whatever ended it; a relay going
// out of scope unfinished still waits for its transfer.
TEST(ChunkRelay, TheTextEndsWhenTheTransferReturns) {
  {
    ChunkRelay relay([](const ChunkRelay::Push&) {});
    EXPECT_TRUE(relay.pull().empty());
    EXPECT_TRUE(relay.pull().empty());
  }
  bool returned = false;
  {
    ChunkRelay relay([&](const ChunkRelay::Push& push) {
      push("abc");
      returned = true;
    });
  }
  EXPECT_TRUE(returned);
}

}  // namespace
}  // namespace hm::platform
