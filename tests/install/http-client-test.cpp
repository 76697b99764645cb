// The HTTP client and SHA-256 against real servers: statuses, redirects,
// broken bodies, deadlines, headers, certificates, connection reuse.
#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <set>

#include "install-support.h"
#include "platform/http-client.h"
#include "platform/sha256.h"

namespace hm::test {
namespace {

using http::Failure;

// Sends requests through the HTTP client to local servers and compares the head, the failure and
// the delivered body with fixed expectations. Most tests make a client with client(), pass a URL
// through fetch() and examine the Fetched it returns; those that need request options, chunk times
// or no body callback call get directly. The faults() server gives prepared odd answers, while
// nginx() serves files that a test must first write under www(). Requests to its https address
// succeed when the client was given the test authority's certificate. The SHA-256 and deadline
// arithmetic tests use no server.
struct Fetched {
  http::Head head;
  std::optional<Failure> failure;
  std::string body;
  std::size_t chunks = 0;
};

// The callback fills body and chunks while get is still running, so after a failure they hold
// whatever was delivered before it; the tests of cut and stalled bodies rely on that. The empty
// optional it returns lets the transfer go on.
Fetched fetch(http::Client& client, const std::string& url, std::vector<std::string> headers = {}) {
  Fetched f;
  http::Request req;
  req.url = url;
  req.headers = std::move(headers);
  auto [head, failure] = client.get(req, nullptr, [&](std::string_view chunk) {
    f.body.append(chunk);
    ++f.chunks;
    return std::optional<std::string>();
  });
  f.head = head;
  f.failure = failure;
  return f;
}

// extra_ca is the path of a certificate file, and its contents are what make_client receives; an
// empty path adds no authority. If the client cannot be made, the test is marked as failed and
// null is returned.
std::unique_ptr<http::Client> client(std::chrono::milliseconds timeout = std::chrono::seconds(30),
                                     std::string extra_ca = {}) {
  auto c = http::make_client({timeout, extra_ca.empty() ? std::string() : read_file(extra_ca)});
  EXPECT_TRUE(c) << c.error();
  return c ? std::move(*c) : nullptr;
}

TEST(Sha256, MatchesTheStandardVectorsWhateverTheFeedSizes) {
  struct Case {
    std::string input;
    std::string digest;
  };
  // The 56-byte input matters for padding: SHA-256 works in 64-byte blocks and appends one marker
  // byte and an 8-byte length, so 56 bytes spill into a second block.
  const std::vector<Case> cases = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1'000'000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    Sha256 whole;
    whole.update(c.input);
    EXPECT_EQ(whole.finish_hex(), c.digest);
    Sha256 pieces;
    std::string_view rest = c.input;
    // Piece sizes grow as 1, 4, 13, 40, 121, so block boundaries fall inside pieces. The 56-byte
    // input is fed as 1 + 4 + 13 + 38, the last cut by the min. For the empty input the loop does
    // not run, and finish_hex is called without any update.
    for (std::size_t n = 1; !rest.empty(); n = n * 3 + 1) {
      std::size_t take = std::min(n, rest.size());
      pieces.update(rest.substr(0, take));
      rest.remove_prefix(take);
    }
    EXPECT_EQ(pieces.finish_hex(), c.digest);
  }
}

class HttpClientTest : public InstallTest {};

TEST_F(HttpClientTest, StatusesFrom400To599FailNamingCodeAndUrl) {
  auto c = client();
  const std::string base = faults().base();
  struct Case {
    int code;
    std::string text;  // empty: success
  };
  // 399 and 600 stand just outside the failing range, 400 and 599 on its edges. 499 and 599 have
  // no reason phrase, so their messages carry the bare number.
  const std::vector<Case> cases = {
      {200, ""},
      {204, ""},
      {399, ""},
      {400, "HTTP status client error (400 Bad Request) for url (" + base + "/status/400)"},
      {404, "HTTP status client error (404 Not Found) for url (" + base + "/status/404)"},
      {499, "HTTP status client error (499) for url (" + base + "/status/499)"},
      {500, "HTTP status server error (500 Internal Server Error) for url (" + base + "/status/500)"},
      {599, "HTTP status server error (599) for url (" + base + "/status/599)"},
      {600, ""},
  };
  for (const auto& k : cases) {
    auto f = fetch(*c, base + "/status/" + std::to_string(k.code));
    EXPECT_EQ(f.head.status, k.code);
    if (k.text.empty()) {
      // Reading f.failure->message is fine here although failure is normally empty: gtest
      // evaluates the streamed text only when the check fails.
      EXPECT_FALSE(f.failure) << k.code << ": " << f.failure->message;
    } else {
      ASSERT_TRUE(f.failure) << k.code;
      EXPECT_EQ(f.failure->kind, Failure::Kind::Status);
      EXPECT_EQ(f.failure->message, k.text);
      EXPECT_EQ(f.body, "") << "the body of a failed status is not handed over";
    }
  }
  // The updater reads such answers itself.
  http::Request req;
  req.url = base + "/status/404";
  // With this off, a 404 arrives as an ordinary head and no failure. The null body callback below
  // is accepted too.
  req.fail_on_status = false;
  auto [head, failure] = c->get(req, nullptr, nullptr);
  EXPECT_FALSE(failure);
  EXPECT_EQ(head.status, 404);
}

TEST_F(HttpClientTest, FollowsTenRedirectsButNotEleven) {
  auto c = client();
  auto ten = fetch(*c, faults().base() + "/redirect/10/x");
  ASSERT_FALSE(ten.failure) << ten.failure->message;
  EXPECT_EQ(ten.body, "ok x\n");
  // final_url is the address that gave the answer, not the one that was asked for.
  EXPECT_EQ(ten.head.final_url, faults().base() + "/ok/x");
  auto eleven = fetch(*c, faults().base() + "/redirect/11/x");
  ASSERT_TRUE(eleven.failure);
  EXPECT_EQ(eleven.failure->kind, Failure::Kind::Send);
  EXPECT_EQ(eleven.failure->message, "Maximum (10) redirects followed");
  EXPECT_EQ(eleven.body, "");
}

// An https address may redirect only to https: a step down to http is
// refused as a failure to get a response, wherever it comes in the chain.
TEST_F(HttpClientTest, RedirectsMayNotLeaveHttps) {
  const std::string http = nginx().http_base(), https = nginx().https_base();
  // The file can be had over plain http as well, so a step down that was followed would show up as
  // a body instead of another error.
  write_file(www() / "r" / "x", "served\n");
  struct Case {
    std::string url;
    bool refused;
  };
  // Read the paths from left to right, one hop per prefix. The fifth goes http, https, http: it
  // starts without TLS, yet is refused, because the rule looks at each step and not at the first
  // address.
  const std::vector<Case> cases = {
      {https + "/to-https/r/x", false},       {http + "/to-http/r/x", false},
      {http + "/to-https/r/x", false},        {https + "/to-http/r/x", true},
      {http + "/to-https/to-http/r/x", true}, {https + "/to-https/to-https/to-http/r/x", true},
  };
  // Without the test authority the https cases would fail on the certificate and say nothing about
  // redirects.
  auto c = client(std::chrono::seconds(30), ca().ca_cert.string());
  for (const Case& k : cases) {
    auto got = fetch(*c, k.url);
    if (!k.refused) {
      ASSERT_FALSE(got.failure) << k.url << ": " << got.failure->message;
      EXPECT_EQ(got.body, "served\n") << k.url;
      continue;
    }
    ASSERT_TRUE(got.failure) << k.url;
    EXPECT_EQ(got.failure->kind, Failure::Kind::Send) << k.url;
    EXPECT_TRUE(got.failure->message.starts_with("Refused a redirect from https://127.0.0.1:"))
        << got.failure->message;
    EXPECT_TRUE(got.failure->message.ends_with(
        " to " + http + "/r/x: an https address may only lead to another https address."))
        << got.failure->message;
    EXPECT_EQ(got.body, "") << k.url;
  }
}

// However a server spells the step down to http, the address refused is the
// one the client would have fetched.
TEST_F(HttpClientTest, RedirectsMayNotLeaveHttpsWhateverTheSpelling) {
  const std::string http = nginx().http_base(), https = nginx().https_base();
  const std::string host = http.substr(std::string("http://").size());
  write_file(www() / "r" / "x", "served over http\n");
  auto c = client(std::chrono::seconds(30), ca().ca_cert.string());
  for (const std::string scheme : {"http://", "http:/", "HTTP:/", "http:///", "http:\\\\"}) {
    // Everything after the question mark is the redirect target, passed on exactly as spelled
    // here.
    const std::string from = https + "/as-given?" + scheme + host + "/r/x";
    auto got = fetch(*c, from);
    ASSERT_TRUE(got.failure) << scheme << " was followed: " << got.body;
    EXPECT_EQ(got.failure->kind, Failure::Kind::Send) << scheme;
    EXPECT_EQ(got.failure->message, "Refused a redirect from " + from + " to " + http +
                                        "/r/x: an https address may only lead to another https address.")
        << scheme;
    EXPECT_EQ(got.body, "") << scheme;
  }
}

// Bytes are gathered into large chunks, but a server that goes quiet does not
// keep the ones already received from the reader.
TEST_F(HttpClientTest, BytesThatWaitedAreHandedOverWhileTheServerIsSilent) {
  auto c = client();
  // Measured from the first byte, not from the start of the request.
  std::optional<std::chrono::steady_clock::time_point> first;
  std::vector<std::pair<std::chrono::milliseconds, std::size_t>> seen;
  http::Request req;
  req.url = faults().base() + "/stall/50000/3000";
  auto [head, failure] = c->get(req, nullptr, [&](std::string_view chunk) {
    const auto now = std::chrono::steady_clock::now();
    if (!first) first = now;
    seen.emplace_back(std::chrono::duration_cast<std::chrono::milliseconds>(now - *first), chunk.size());
    return std::optional<std::string>();
  });
  ASSERT_FALSE(failure) << failure->message;
  ASSERT_GE(seen.size(), 2u);
  std::size_t before_stall = 0;
  for (const auto& [when, size] : seen) {
    // 1500 ms is half of the 3000 ms pause, far from both groups of bytes. A client that sat on
    // the first 50000 until more came would deliver them together with later bytes, and the sum
    // would no longer be exactly 50000.
    if (when < std::chrono::milliseconds(1500)) before_stall += size;
  }
  EXPECT_EQ(before_stall, 50000u) << "the first half arrived at once, then waited for the second";
}

// A request looks for its answer a moment before it sleeps, no longer: a
// server that answers after a second and a half costs next to no processor time.
TEST_F(HttpClientTest, WaitingForALateAnswerTakesNoProcessorTime) {
  auto c = client();
  // std::clock counts the processor time of the process, not elapsed time. A request that polled
  // throughout would use about 1.5 s, five times the bound below; a sleeping one adds almost
  // nothing.
  const std::clock_t before = std::clock();
  auto late = fetch(*c, faults().base() + "/slow-head/1500");
  const double seconds = static_cast<double>(std::clock() - before) / CLOCKS_PER_SEC;
  EXPECT_FALSE(late.failure) << late.failure->message;
  EXPECT_LT(seconds, 0.3) << "processor time while the server took 1.5 s to answer";
}

TEST_F(HttpClientTest, BrokenBodiesAndDeadlines) {
  auto c = client(std::chrono::milliseconds(1500));
  auto cut = fetch(*c, faults().base() + "/cut/100000/40000");
  ASSERT_TRUE(cut.failure);
  EXPECT_EQ(cut.failure->kind, Failure::Kind::Body);
  // 100000 bytes were declared and 40000 sent, which leaves the 60000 named here. The kind is Body
  // because the head had already arrived.
  EXPECT_NE(cut.failure->message.find("transfer closed with 60000 bytes remaining"), std::string::npos)
      << cut.failure->message;
  EXPECT_EQ(cut.body, fault_pattern(40000)) << "every byte received is handed over";

  auto excess = fetch(*c, faults().base() + "/excess/1000/3000");
  // Bytes beyond the declared length are dropped without a failure: the reader gets the first
  // 1000.
  EXPECT_FALSE(excess.failure) << excess.failure->message;
  EXPECT_EQ(excess.body, fault_pattern(1000));

  // At one byte every 20 ms the full body would take 20 s, so the 1.5 s deadline ends it after
  // roughly 75 bytes. Data keeps coming all the while, which shows that the deadline covers the
  // whole transfer and not just silence.
  auto trickle = fetch(*c, faults().base() + "/trickle/1000/20");
  ASSERT_TRUE(trickle.failure);
  EXPECT_EQ(trickle.failure->kind, Failure::Kind::Body);
  EXPECT_NE(trickle.failure->message.find("timed out"), std::string::npos) << trickle.failure->message;
  EXPECT_GT(trickle.body.size(), 10u);
  EXPECT_LT(trickle.body.size(), 1000u);
  EXPECT_GT(trickle.chunks, 2u) << "a slow body is still handed over as it comes";

  auto late = fetch(*c, faults().base() + "/slow-head/4000");
  ASSERT_TRUE(late.failure);
  // The deadline passes before any head arrives, so the same timeout counts as Send here and as
  // Body above.
  EXPECT_EQ(late.failure->kind, Failure::Kind::Send);
  EXPECT_NE(late.failure->message.find("timed out"), std::string::npos) << late.failure->message;
}

// Without a deadline a transfer may take its time, but not fall silent: one
// that receives nothing for the stall limit ends, having handed over what came.
TEST_F(HttpClientTest, ASilentServerEndsTheTransferAtTheStallLimit) {
  http::ClientOptions options;
  options.stall_limit = std::chrono::milliseconds(700);
  auto made = http::make_client(options);
  ASSERT_TRUE(made) << made.error();
  auto& c = **made;
  const std::string stalled = "Transfer stalled: nothing received for 700 milliseconds";

  auto body = fetch(c, faults().base() + "/stall/50000/20000");
  ASSERT_TRUE(body.failure);
  // The limit runs from the last byte received, and the head is already in, hence Body. The slow
  // head below meets the same limit with the same text, but as Send.
  EXPECT_EQ(body.failure->kind, Failure::Kind::Body);
  EXPECT_EQ(body.failure->message, stalled);
  EXPECT_EQ(body.body, fault_pattern(50000)) << "every byte received is handed over";

  auto head = fetch(c, faults().base() + "/slow-head/20000");
  ASSERT_TRUE(head.failure);
  EXPECT_EQ(head.failure->kind, Failure::Kind::Send);
  EXPECT_EQ(head.failure->message, stalled);

  // A byte every 200 ms for 3 seconds keeps the transfer alive.
  auto trickle = fetch(c, faults().base() + "/trickle/15/200");
  // Each 200 ms gap is below the 700 ms limit and starts the count again, so a transfer lasting
  // about 3 s in all is not cut off.
  ASSERT_FALSE(trickle.failure) << trickle.failure->message;
  EXPECT_EQ(trickle.body, fault_pattern(15));
}

TEST_F(HttpClientTest, SendsOnlyAcceptUnlessTold) {
  auto c = client();
  auto plain = fetch(*c, faults().base() + "/echo-headers");
  ASSERT_FALSE(plain.failure);
  // The whole echo is compared, so any header the client added by itself, such as a User-Agent,
  // would fail this. The port is what follows the last colon of the base address.
  EXPECT_EQ(plain.body,
            "Host: 127.0.0.1:" + faults().base().substr(faults().base().rfind(':') + 1) + "\nAccept: */*\n");
  auto custom = fetch(*c, faults().base() + "/echo-headers",
                      {"Accept: application/json", "User-Agent: harrowmere/0.1.3"});
  ASSERT_FALSE(custom.failure);
  EXPECT_NE(custom.body.find("Accept: application/json\n"), std::string::npos) << custom.body;
  // A given Accept replaces the default one; it is not sent beside it.
  EXPECT_EQ(custom.body.find("*/*"), std::string::npos) << custom.body;
  EXPECT_NE(custom.body.find("User-Agent: harrowmere/0.1.3\n"), std::string::npos) << custom.body;
  auto again = fetch(*c, faults().base() + "/echo-headers");
  EXPECT_EQ(again.body, plain.body) << "headers of one request do not stick to the next";
}

// Covers other schemes, text without a scheme, a missing host and a bare path. The wording of the
// message is left open, but there must be one.
TEST_F(HttpClientTest, RefusesWhatIsNotAnHttpUrl) {
  auto c = client();
  for (std::string url :
       {"ftp://127.0.0.1/x", "file:///etc/passwd", "not a url", "https://", "/relative/path"}) {
    auto f = fetch(*c, url);
    ASSERT_TRUE(f.failure) << url;
    EXPECT_EQ(f.failure->kind, Failure::Kind::Send) << url;
    EXPECT_FALSE(f.failure->message.empty()) << url;
  }
}

TEST_F(HttpClientTest, VerifiesCertificatesAgainstSystemAndExtraAuthorities) {
  write_file(www() / "game" / "x.bin", "secret");
  const std::string url = nginx().https_base() + "/game/x.bin";
  // The temporary client lives until the end of this statement, and the result is returned by
  // value, so it can be read afterwards.
  auto untrusted = fetch(*client(), url);
  ASSERT_TRUE(untrusted.failure);
  EXPECT_EQ(untrusted.failure->kind, Failure::Kind::Send);
  EXPECT_NE(untrusted.failure->message.find("certificate"), std::string::npos) << untrusted.failure->message;
  EXPECT_EQ(untrusted.body, "");

  auto trusted = fetch(*client(std::chrono::seconds(30), ca().ca_cert.string()), url);
  ASSERT_FALSE(trusted.failure) << trusted.failure->message;
  EXPECT_EQ(trusted.body, "secret");

  // The second field is the certificate text itself, not a path. Text without a certificate is
  // refused when the client is made, before any request.
  auto none = http::make_client({std::chrono::seconds(1), "not a certificate"});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "The further certificate authorities hold no certificate");
}

TEST_F(HttpClientTest, StreamsLargeBodiesInFewChunksOverOneConnection) {
  const std::string big = pattern(5'000'000, 3);
  write_file(www() / "game" / "big.bin", big);
  write_file(www() / "game" / "My Files" / "a b.bin", "spaced");
  auto c = client(std::chrono::seconds(30), ca().ca_cert.string());
  for (const std::string& base : {nginx().http_base(), nginx().https_base()}) {
    auto f = fetch(*c, base + "/game/big.bin");
    ASSERT_FALSE(f.failure) << f.failure->message;
    EXPECT_EQ(f.body.size(), big.size());
    EXPECT_TRUE(f.body == big);
    EXPECT_EQ(f.head.content_length, big.size());
    // 60 chunks for 5,000,000 bytes means at least about 83 kB per chunk on average.
    EXPECT_LE(f.chunks, 60u) << base;
    // Spaces and backslashes as a browser would send them.
    auto spaced = fetch(*c, base + "/game/My Files\\a b.bin");
    ASSERT_FALSE(spaced.failure) << spaced.failure->message;
    EXPECT_EQ(spaced.body, "spaced");
  }
  std::set<std::string> connections;
  const auto log = nginx().settled_access_log();
  // The first field of a log line identifies the connection. Two servers with two requests each
  // give four lines and two distinct fields; a client that reconnected between requests would add
  // a third.
  for (const auto& line : log) connections.insert(line.substr(0, line.find(' ')));
  EXPECT_EQ(log.size(), 4u);
  EXPECT_EQ(connections.size(), 2u) << "one connection per server";
}

// The limit is held on average; the deadline given per request, lifted by
// what the body takes at the limit, outlasts the client's own. The measured
// rate is printed: its bounds here are wide, so a loaded machine cannot fail it.
TEST_F(HttpClientTest, ASpeedLimitHoldsTheAverageAndLiftsTheDeadline) {
  constexpr std::uint64_t kLimit = 2'000'000;
  const std::string body = pattern(6'000'000, 5);
  write_file(www() / "game" / "limited.bin", body);
  http::ClientOptions options{std::chrono::seconds(3), read_file(ca().ca_cert)};
  options.max_bytes_per_second = kLimit;
  auto c = http::make_client(options);
  ASSERT_TRUE(c) << c.error();
  for (const std::string& base : {nginx().http_base(), nginx().https_base()}) {
    http::Request req;
    req.url = base + "/game/limited.bin";
    // 6,000,000 bytes at 2,000,000 per second take 3 s, as long as the client's own deadline,
    // which would leave no room. The helper gives 3 + 3 + 1 = 7 s for this request.
    req.timeout = http::deadline_at_limit(options.timeout, body.size(), kLimit);
    std::size_t received = 0;
    const auto start = std::chrono::steady_clock::now();
    auto [head, failure] = (*c)->get(req, nullptr, [&](std::string_view chunk) {
      received += chunk.size();
      return std::optional<std::string>();
    });
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_FALSE(failure) << base << ": " << failure->message;
    EXPECT_EQ(received, body.size());
    const double rate = static_cast<double>(received) / seconds;
    std::printf("%s: %.3f MB/s at a limit of 2 MB/s (%+.1f%%)\n", base.c_str(), rate / 1e6,
                (rate / kLimit - 1) * 100);
    // Staying under 2.5 MB/s means the body took at least 2.4 s. The time includes connecting,
    // which can only lower the measured rate.
    EXPECT_LT(rate, kLimit * 1.25) << base;
    EXPECT_GT(rate, kLimit * 0.2) << base;
  }
}

TEST(DeadlineAtLimit, AddsWhatTheDeclaredSizeTakesAtTheLimit) {
  using std::chrono::milliseconds;
  using std::chrono::seconds;
  struct Case {
    milliseconds base;
    std::uint64_t size;
    std::optional<std::uint64_t> limit;
    milliseconds deadline;
  };
  // The deadline is the base plus size divided by limit in seconds, plus one more second:
  // 20,000,000,000 / 1,000,000 = 20,000, so 20,001 s are added, and a size of 0 still adds 1. A
  // result of zero means no deadline, which is also the answer when the sum is too large to count
  // in milliseconds.
  const Case cases[] = {
      {seconds(3600), 20'000'000'000, std::nullopt, seconds(3600)},        // no limit: as it was
      {seconds(3600), 20'000'000'000, 1'000'000, seconds(3600 + 20'001)},  // 20 GB at 1 MB/s
      {seconds(3600), 0, 1'000'000, seconds(3601)},
      {milliseconds(0), 5, 1, milliseconds(0)},                // no deadline stays none
      {seconds(3600), ~std::uint64_t{0}, 1, milliseconds(0)},  // beyond counting: none
  };
  for (const auto& c : cases)
    EXPECT_EQ(http::deadline_at_limit(c.base, c.size, c.limit), c.deadline) << c.size;
}

}  // namespace
}  // namespace hm::test
