// SHA-256 through CNG, against the FIPS 180-4 example vectors.
#include <chrono>
#include <cstdio>

#include "platform/sha256.h"
#include "support.h"

namespace hm::test {
namespace {

std::string digest(std::string_view bytes, std::size_t piece) {
  Sha256 h;
  for (std::size_t i = 0; i < bytes.size(); i += piece) h.update(bytes.substr(i, piece));
  return h.finish_hex();
}

TEST(Sha256Cng, KnownVectorsWhateverTheChunking) {
  struct Case {
    std::string input;
    const char* hex;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1'000'000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    for (std::size_t piece : {std::size_t{1}, std::size_t{63}, std::size_t{64}, std::size_t{1} << 20}) {
      if (piece == 1 && c.input.size() > 1000) continue;
      EXPECT_EQ(digest(c.input, piece), c.hex) << c.input.size() << " bytes in pieces of " << piece;
    }
  }
  Sha256 raw;
  raw.update("abc");
  auto bytes = raw.finish();
  EXPECT_EQ(bytes[0], 0xba);
  EXPECT_EQ(bytes[31], 0xad);
}

}  // namespace
}  // namespace hm::test
