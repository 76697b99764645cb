// The WinHTTP client against the loopback server that CTest runs on the build
// machine (http-server.py).
#include <chrono>
#include <cstdio>

#include "platform/http-client.h"
#include "platform/platform.h"
#include "support.h"

namespace hm::test {
namespace {

using http::Failure;
using Clock = std::chrono::steady_clock;

struct Got {
  http::Head head;
  std::optional<Failure> failure;
  std::string body;
  int chunks = 0;
};

class WinHttp : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string port = read_file(fs::path(HM_HTTP_STATE) / "port");
    ASSERT_FALSE(port.empty()) << "the loopback HTTP server is not running (it is started by CTest)";
    base = "http://127.0.0.1:" + port;
  }

  Got get(const std::string& path, http::ClientOptions options = {}, http::Request req = {},
          http::HeadHandler on_head = {}) {
    auto client = http::make_client(options);
    EXPECT_TRUE(client) << client.error();
    Got got;
    if (!client) return got;
    req.url = base + path;
    auto [head, failure] =
        (*client)->get(req, on_head, [&](std::string_view bytes) -> std::optional<std::string> {
          got.body.append(bytes);
          ++got.chunks;
          return std::nullopt;
        });
    got.head = head;
    got.failure = failure;
    return got;
  }

  std::string base;
};

TEST_F(WinHttp, DownloadsAFileWithItsHead) {
  const std::string bytes = std::string(3 << 20, 'x') + "end";
  write_file(fs::path(HM_HTTP_STATE) / "www" / "game" / "data.pak", bytes);
  Got got = get("/files/game/data.pak");
  ASSERT_FALSE(got.failure) << got.failure->message;
  EXPECT_EQ(got.head.status, 200);
  EXPECT_EQ(got.head.content_length, bytes.size());
  EXPECT_EQ(got.head.final_url, base + "/files/game/data.pak");
  EXPECT_EQ(got.body, bytes);
  EXPECT_LE(got.chunks, 8) << "bytes are handed over in large chunks";
}

TEST_F(WinHttp, SendsAcceptAnyAndNoUserAgentUnlessGiven) {
  Got plain = get("/echo-headers");
  ASSERT_FALSE(plain.failure) << plain.failure->message;
  EXPECT_NE(plain.body.find("Accept: */*"), std::string::npos) << plain.body;
  EXPECT_EQ(plain.body.find("User-Agent"), std::string::npos) << plain.body;

  http::Request req;
  req.headers = {"Accept: application/json", "X-Launcher: 1"};
  Got custom = get("/echo-headers", {}, req);
  ASSERT_FALSE(custom.failure) << custom.failure->message;
  EXPECT_NE(custom.body.find("Accept: application/json"), std::string::npos) << custom.body;
  EXPECT_EQ(custom.body.find("*/*"), std::string::npos) << custom.body;
  EXPECT_NE(custom.body.find("X-Launcher: 1"), std::string::npos) << custom.body;
}

TEST_F(WinHttp, FollowsAtMostTenRedirects) {
  Got ten = get("/redirect/10");
  ASSERT_FALSE(ten.failure) << ten.failure->message;
  EXPECT_EQ(ten.body, "landed");
  EXPECT_EQ(ten.head.final_url, base + "/redirect/0");

  Got eleven = get("/redirect/11");
  ASSERT_TRUE(eleven.failure);
  EXPECT_EQ(eleven.failure->kind, Failure::Kind::Send);
  EXPECT_EQ(eleven.failure->message, "Maximum (10) redirects followed");
}

TEST_F(WinHttp, ErrorStatusesFailOnlyWhenAsked) {
  Got failing = get("/status/404");
  ASSERT_TRUE(failing.failure);
  EXPECT_EQ(failing.failure->kind, Failure::Kind::Status);
  EXPECT_EQ(failing.failure->message,
            "HTTP status client error (404 Not Found) for url (" + base + "/status/404)");
  EXPECT_EQ(failing.head.status, 404);
  EXPECT_EQ(failing.body, "");

  http::Request req;
  req.fail_on_status = false;
  Got kept = get("/status/503", {}, req);
  ASSERT_FALSE(kept.failure) << kept.failure->message;
  EXPECT_EQ(kept.head.status, 503);
  EXPECT_EQ(kept.body, "status body");
}

TEST_F(WinHttp, ABodyCutShortFailsAfterHandingOverWhatArrived) {
  Got got = get("/short/100/10");
  ASSERT_TRUE(got.failure);
  EXPECT_EQ(got.failure->kind, Failure::Kind::Body);
  EXPECT_EQ(got.body, std::string(10, 's'));
}

TEST_F(WinHttp, TheDeadlineCoversTheWholeRequest) {
  http::ClientOptions options;
  options.timeout = std::chrono::milliseconds(800);
  struct Case {
    const char* path;
    Failure::Kind kind;
  };
  // A body that keeps trickling in, and a server that never answers.
  // Each would end by itself after five seconds (the drip complete, the
  // silent server closing): a time-out is the deadline's doing. Under Wine the
  // outcome is checked, not the time it took.
  for (const Case& c : {Case{"/drip/100/50", Failure::Kind::Body}, Case{"/silent/5", Failure::Kind::Send}}) {
    Got got = get(c.path, options);
    ASSERT_TRUE(got.failure) << c.path;
    EXPECT_EQ(got.failure->kind, c.kind) << c.path << ": " << got.failure->message;
    EXPECT_EQ(got.failure->message.rfind("Operation timed out after ", 0), 0u) << got.failure->message;
  }
}

// WinHTTP's own time-outs bound each step; headers that come slowly, each
// line in time, must still end at the request's deadline.
TEST_F(WinHttp, TheDeadlineCoversSlowHeaders) {
  http::ClientOptions options;
  options.timeout = std::chrono::milliseconds(800);
  const auto start = Clock::now();
  Got got = get("/slow-headers/30/100", options);
  const auto took = Clock::now() - start;
  ASSERT_TRUE(got.failure);
  EXPECT_EQ(got.failure->kind, Failure::Kind::Send) << got.failure->message;
  EXPECT_EQ(got.failure->message.rfind("Operation timed out after ", 0), 0u) << got.failure->message;
  // On Windows closing the request at the deadline ends the blocked call at
  // once; Wine 8 lets the call run until the headers are in, and the request
  // fails then: the bound here is the outcome, not the time.
  std::printf("[ note     ] slow headers ended after %lld ms (deadline 800 ms, headers take 3000 ms)\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
}

// Without a deadline a transfer may take its time, but not fall silent: one
// that receives nothing for the stall limit ends, having handed over what came.
TEST_F(WinHttp, ASilentServerEndsTheTransferAtTheStallLimit) {
  http::ClientOptions options;
  options.stall_limit = std::chrono::milliseconds(700);
  const std::string stalled = "Transfer stalled: nothing received for 700 milliseconds";
  Got body = get("/stall/40000/20000", options);
  ASSERT_TRUE(body.failure);
  EXPECT_EQ(body.failure->kind, Failure::Kind::Body);
  EXPECT_EQ(body.failure->message, stalled);
  EXPECT_EQ(body.body, std::string(40000, 'a')) << "every byte received is handed over";

  Got head = get("/silent/20", options);
  ASSERT_TRUE(head.failure);
  EXPECT_EQ(head.failure->kind, Failure::Kind::Send);
  EXPECT_EQ(head.failure->message, stalled);

  // A byte every 200 ms for 3 seconds keeps the transfer alive.
  Got drip = get("/drip/15/200", options);
  ASSERT_FALSE(drip.failure) << drip.failure->message;
  EXPECT_EQ(drip.body, std::string(15, 'd'));
}

TEST_F(WinHttp, BytesThatWaitedAreHandedOverWhileTheServerIsSilent) {
  auto client = http::make_client({});
  ASSERT_TRUE(client);
  // Measured from the first byte: how long the connection took to open is
  // not the question (and under Wine on a busy machine it can take seconds).
  std::optional<Clock::time_point> first;
  std::size_t early = 0;
  std::string body;
  auto [head, failure] = (*client)->get({.url = base + "/stall/40000/3000"}, {},
                                        [&](std::string_view bytes) -> std::optional<std::string> {
                                          if (!first) first = Clock::now();
                                          if (Clock::now() - *first < std::chrono::milliseconds(1500))
                                            early += bytes.size();
                                          body.append(bytes);
                                          return std::nullopt;
                                        });
  ASSERT_FALSE(failure) << failure->message;
  EXPECT_EQ(early, 40000u) << "the first half is handed over before the server speaks again";
  EXPECT_EQ(body, std::string(40000, 'a') + std::string(40000, 'b'));
}

TEST_F(WinHttp, NoCookieIsKeptOrSent) {
  Got got = get("/cookie-then/echo-headers");
  ASSERT_FALSE(got.failure) << got.failure->message;
  EXPECT_NE(got.body.find("Accept: */*"), std::string::npos) << got.body;
  EXPECT_EQ(got.body.find("hm-session"), std::string::npos) << got.body;
  Got again = get("/echo-headers");
  EXPECT_EQ(again.body.find("hm-session"), std::string::npos) << again.body;
}

TEST_F(WinHttp, RedirectsMayNotLeaveHttps) {
  const fs::path state = HM_HTTP_STATE;
  const std::string tls = "https://127.0.0.1:" + read_file(state / "tls-port");
  auto client = http::make_client({.extra_ca_pem = read_file(state / "ca.pem")});
  ASSERT_TRUE(client) << client.error();
  std::string body;
  auto [head, failure] = (*client)->get({.url = tls + "/to-http/echo-headers"}, {},
                                        [&](std::string_view b) -> std::optional<std::string> {
                                          body.append(b);
                                          return std::nullopt;
                                        });
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->kind, Failure::Kind::Send);
  EXPECT_EQ(failure->message, "Refused a redirect from " + tls + "/to-http/echo-headers to " + base +
                                  "/echo-headers: an https address may only lead to another https address.");
  EXPECT_EQ(body, "");
  // Plain to plain is still followed.
  Got plain = get("/to-http/echo-headers");
  EXPECT_FALSE(plain.failure) << plain.failure->message;
}

// However a server spells the step down to http, the address refused is the
// one a browser would have fetched.
TEST_F(WinHttp, RedirectsMayNotLeaveHttpsWhateverTheSpelling) {
  const fs::path state = HM_HTTP_STATE;
  const std::string tls = "https://127.0.0.1:" + read_file(state / "tls-port");
  const std::string host = base.substr(std::string("http://").size());
  auto client = http::make_client({.extra_ca_pem = read_file(state / "ca.pem")});
  ASSERT_TRUE(client) << client.error();
  // The location travels percent-encoded; the server decodes it.
  for (const std::string scheme : {"http://", "http:/", "HTTP:/", "http:///", "http:%5C%5C"}) {
    const std::string from = tls + "/as-given?" + scheme + host + "/echo-headers";
    std::string body;
    auto [head, failure] =
        (*client)->get({.url = from}, {}, [&](std::string_view b) -> std::optional<std::string> {
          body.append(b);
          return std::nullopt;
        });
    ASSERT_TRUE(failure) << scheme << " was followed: " << body;
    EXPECT_EQ(failure->kind, Failure::Kind::Send) << scheme;
    EXPECT_EQ(failure->message, "Refused a redirect from " + from + " to " + base +
                                    "/echo-headers: an https address may only lead to another https address.")
        << scheme;
    EXPECT_EQ(body, "") << scheme;
  }
}

TEST_F(WinHttp, HandlersCanStopTheRequest) {
  Got at_head =
      get("/files/none", {}, {}, [](const http::Head&) { return std::optional<std::string>("no"); });
  ASSERT_TRUE(at_head.failure);
  // The 404 comes first: a failing status never reaches the handler.
  EXPECT_EQ(at_head.failure->kind, Failure::Kind::Status);

  write_file(fs::path(HM_HTTP_STATE) / "www" / "small.bin", "0123456789");
  Got stopped = get("/files/small.bin", {}, {}, [](const http::Head& h) {
    return h.content_length == 10u ? std::optional<std::string>("Disk full") : std::nullopt;
  });
  ASSERT_TRUE(stopped.failure);
  EXPECT_EQ(stopped.failure->kind, Failure::Kind::Aborted);
  EXPECT_EQ(stopped.failure->message, "Disk full");
  EXPECT_EQ(stopped.body, "");
}

TEST_F(WinHttp, UnreachableOrUnusableAddressesFailToSend) {
  auto client = http::make_client({});
  ASSERT_TRUE(client);
  for (const char* url :
       {"http://127.0.0.1:1/x", "ftp://127.0.0.1/x", "http:///x", "http://127.0.0.1:99999/"}) {
    auto [head, failure] = (*client)->get({.url = url}, {}, {});
    ASSERT_TRUE(failure) << url;
    EXPECT_EQ(failure->kind, Failure::Kind::Send) << url;
    EXPECT_FALSE(failure->message.empty());
  }
}

TEST_F(WinHttp, HttpsTrustsTheSystemAndTheExtraAuthoritiesOnly) {
  const fs::path state = HM_HTTP_STATE;
  const std::string url = "https://127.0.0.1:" + read_file(state / "tls-port") + "/echo-headers";
  struct Case {
    std::string extra_ca_pem;
    bool trusted;
  };
  const Case cases[] = {
      {"", false},                                 // the test authority is no system one
      {read_file(state / "ca.pem"), true},         // unless given
      {read_file(state / "other-ca.pem"), false},  // another authority does not do
  };
  for (const auto& c : cases) {
    auto client = http::make_client({.extra_ca_pem = c.extra_ca_pem});
    ASSERT_TRUE(client) << client.error();
    std::string body;
    auto [head, failure] =
        (*client)->get({.url = url}, {}, [&](std::string_view b) -> std::optional<std::string> {
          body.append(b);
          return std::nullopt;
        });
    if (c.trusted) {
      ASSERT_FALSE(failure) << c.trusted << ": " << failure->message;
      EXPECT_EQ(head.status, 200);
      EXPECT_NE(body.find("Accept: */*"), std::string::npos);
    } else {
      ASSERT_TRUE(failure) << c.trusted;
      EXPECT_EQ(failure->kind, Failure::Kind::Send) << failure->message;
      EXPECT_EQ(body, "");
    }
  }
  auto none = http::make_client({.extra_ca_pem = "not a certificate"});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "The further certificate authorities hold no certificate");
}

// WinHTTP has no limit of its own: the client paces its reads. The measured
// rate is printed; its bounds are wide, so a loaded machine cannot fail it.
// The request's own deadline, lifted by what the body takes at the limit,
// outlasts the client's.
TEST_F(WinHttp, ASpeedLimitHoldsTheAverageAndLiftsTheDeadline) {
  constexpr std::uint64_t kLimit = 2'000'000;
  constexpr std::uint64_t kSize = 6'000'000;
  http::ClientOptions options;
  options.timeout = std::chrono::seconds(3);
  options.max_bytes_per_second = kLimit;
  http::Request req;
  req.timeout = http::deadline_at_limit(options.timeout, kSize, kLimit);
  const auto start = Clock::now();
  Got got = get("/big/" + std::to_string(kSize), options, req);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  ASSERT_FALSE(got.failure) << got.failure->message;
  EXPECT_EQ(got.body.size(), kSize);
  const double rate = static_cast<double>(got.body.size()) / seconds;
  std::printf("%.3f MB/s at a limit of 2 MB/s (%+.1f%%)\n", rate / 1e6, (rate / kLimit - 1) * 100);
  EXPECT_LT(rate, kLimit * 1.25);
  EXPECT_GT(rate, kLimit * 0.2);
}

}  // namespace
}  // namespace hm::test
