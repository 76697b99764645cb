// Throughput of the Windows platform layer under Wine: CNG's SHA-256 and a
// WinHTTP download over loopback. Benchmarks, not tests: built with the
// Windows tests, run by hand, never by CTest:
//   python3 tests/windows/http-server.py START build-win/tests/windows/http-server
//   WINEPREFIX=$PWD/build-win/wineprefix wine build-win/tests/windows/hm-windows-bench.exe
//   python3 tests/windows/http-server.py STOP build-win/tests/windows/http-server
#include <chrono>
#include <cstdint>
#include <cstdio>

#include "platform/http-client.h"
#include "platform/sha256.h"
#include "support.h"

namespace hm::test {
namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

TEST(WindowsBench, Sha256Cng) {
  const std::string block(1 << 20, '\x5a');
  const auto start = Clock::now();
  Sha256 h;
  for (int i = 0; i < 256; ++i) h.update(block);
  h.finish_hex();
  const double s = seconds_since(start);
  std::printf("[ bench    ] CNG SHA-256: 256 MiB in %.2f s = %.0f MiB/s\n", s, 256 / s);
}

TEST(WindowsBench, WinHttpLoopback) {
  const std::string port = read_file(fs::path(HM_HTTP_STATE) / "port");
  ASSERT_FALSE(port.empty()) << "start tests/windows/http-server.py first";
  constexpr std::uint64_t kSize = 256ull << 20;
  const auto start = Clock::now();
  auto client = http::make_client({});
  ASSERT_TRUE(client);
  std::uint64_t total = 0;
  auto [head, failure] = (*client)->get({.url = "http://127.0.0.1:" + port + "/big/" + std::to_string(kSize)},
                                        {}, [&](std::string_view b) -> std::optional<std::string> {
                                          total += b.size();
                                          return std::nullopt;
                                        });
  ASSERT_FALSE(failure) << failure->message;
  EXPECT_EQ(total, kSize);
  const double s = seconds_since(start);
  std::printf("[ bench    ] WinHTTP loopback: %.0f MiB in %.2f s = %.0f MiB/s\n", kSize / 1048576.0, s,
              kSize / 1048576.0 / s);
}

}  // namespace
}  // namespace hm::test
