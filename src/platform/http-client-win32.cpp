// The HTTP client on WinHTTP, in synchronous mode. Redirects are followed
// here rather than by WinHTTP, so that the limit, the final URL and the
// deadline behave as in the libcurl client. Certificates are checked by
// WinHTTP against the system's trusted authorities (and any extra ones).
#include <windows.h>
// windows.h first: winhttp.h needs its types.
#include <wincrypt.h>
#include <winhttp.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <thread>
#include <utility>

#include "base/utf16.h"
#include "platform/http-client.h"
#include "platform/http-transfer.h"
#include "platform/http-url.h"
#include "platform/platform.h"

namespace hm::http {

namespace {

using Clock = std::chrono::steady_clock;

using utf16::widen;
std::string narrow(std::wstring_view w) { return utf16::narrow_lossy(w); }

struct Handle {
  HINTERNET h = nullptr;
  explicit Handle(HINTERNET handle = nullptr) : h(handle) {}
  ~Handle() {
    if (h) ::WinHttpCloseHandle(h);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  Handle& operator=(Handle&& other) noexcept {
    std::swap(h, other.h);
    return *this;
  }
};

std::string winhttp_text(DWORD code) {
  switch (code) {
    case ERROR_WINHTTP_TIMEOUT:
      return "The operation timed out";
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      return "The server name could not be resolved";
    case ERROR_WINHTTP_CANNOT_CONNECT:
      return "Could not connect to the server";
    case ERROR_WINHTTP_CONNECTION_ERROR:
      return "The connection with the server was reset or ended";
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
      return "The server's response could not be read";
    case ERROR_WINHTTP_SECURE_FAILURE:
      return "The server's certificate could not be verified";
    case ERROR_WINHTTP_SECURE_INVALID_CA:
      return "The server's certificate is not issued by a trusted authority";
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
      return "The server's certificate does not match its host name";
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
      return "The server's certificate has expired or is not yet valid";
    case ERROR_WINHTTP_INVALID_URL:
      return "The URL is invalid";
    case ERROR_WINHTTP_UNRECOGNIZED_SCHEME:
      return "The URL scheme is not supported";
    case ERROR_WINHTTP_OPERATION_CANCELLED:
      return "The request was cancelled";
    default:
      break;
  }
  wchar_t* buffer = nullptr;
  DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE |
                                 FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                             ::GetModuleHandleW(L"winhttp.dll"), code, 0, reinterpret_cast<wchar_t*>(&buffer),
                             0, nullptr);
  std::string text;
  if (n > 0 && buffer) {
    std::wstring_view msg(buffer, n);
    while (!msg.empty() && (msg.back() == L'\n' || msg.back() == L'\r' || msg.back() == L' '))
      msg.remove_suffix(1);
    text = narrow(msg);
  }
  ::LocalFree(buffer);
  return text.empty() ? "The request failed" : text;
}

std::string describe(DWORD code, const std::string& url) {
  return winhttp_text(code) + " (WinHTTP error " + std::to_string(code) + ") for url (" + url + ")";
}

std::optional<std::wstring> query_header(HINTERNET request, DWORD what) {
  DWORD size = 0;
  ::WinHttpQueryHeaders(request, what, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &size,
                        WINHTTP_NO_HEADER_INDEX);
  if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return std::nullopt;
  std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
  if (!::WinHttpQueryHeaders(request, what, WINHTTP_HEADER_NAME_BY_INDEX, value.data(), &size,
                             WINHTTP_NO_HEADER_INDEX))
    return std::nullopt;
  value.resize(size / sizeof(wchar_t));
  return value;
}

bool has_header(const std::vector<std::string>& headers, std::string_view name) {
  for (const auto& h : headers) {
    if (h.size() > name.size() && h[name.size()] == ':' &&
        std::equal(name.begin(), name.end(), h.begin(),
                   [](unsigned char a, unsigned char b) { return std::tolower(a) == std::tolower(b); }))
      return true;
  }
  return false;
}

// Further certificate authorities to trust (tests use a local one). WinHTTP
// itself trusts only the system's; with these, its unknown-authority check is
// switched off and made here instead, on the chain the server presented.
class ExtraAuthorities {
 public:
  ~ExtraAuthorities() {
    if (store_) ::CertCloseStore(store_, 0);
  }
  static Result<std::unique_ptr<ExtraAuthorities>> load(const std::string& pem) {
    auto extra = std::make_unique<ExtraAuthorities>();
    extra->store_ = ::CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
    if (!extra->store_)
      return err("The further certificate authorities cannot be used: no certificate store");
    int count = 0;
    for (std::size_t at = pem.find(kCertificateBegin); at != std::string::npos;
         at = pem.find(kCertificateBegin, at + 1)) {
      std::size_t end = pem.find(kCertificateEnd, at);
      if (end == std::string::npos) break;
      std::string block = pem.substr(at, end + kCertificateEnd.size() - at);
      DWORD size = 0;
      if (!::CryptStringToBinaryA(block.data(), static_cast<DWORD>(block.size()), CRYPT_STRING_BASE64HEADER,
                                  nullptr, &size, nullptr, nullptr))
        continue;
      std::string der(size, '\0');
      if (::CryptStringToBinaryA(block.data(), static_cast<DWORD>(block.size()), CRYPT_STRING_BASE64HEADER,
                                 reinterpret_cast<BYTE*>(der.data()), &size, nullptr, nullptr) &&
          ::CertAddEncodedCertificateToStore(extra->store_, X509_ASN_ENCODING,
                                             reinterpret_cast<const BYTE*>(der.data()), size,
                                             CERT_STORE_ADD_ALWAYS, nullptr))
        ++count;
    }
    if (count == 0) return err(kNoFurtherCertificate);
    return extra;
  }

  // True when the server's chain ends at one of these authorities with no
  // other fault (names and dates are WinHTTP's own checks).
  bool trusts(HINTERNET request) const {
    PCCERT_CONTEXT server = nullptr;
    DWORD size = sizeof(server);
    if (!::WinHttpQueryOption(request, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &server, &size) || !server)
      return false;
    CERT_CHAIN_PARA para{};
    para.cbSize = sizeof(para);
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    bool ok = false;
    if (::CertGetCertificateChain(nullptr, server, nullptr, store_, &para, 0, nullptr, &chain) && chain &&
        chain->cChain > 0) {
      const CERT_SIMPLE_CHAIN* simple = chain->rgpChain[0];
      const DWORD tolerated = CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_REVOCATION_STATUS_UNKNOWN |
                              CERT_TRUST_IS_OFFLINE_REVOCATION;
      PCCERT_CONTEXT root = simple->rgpElement[simple->cElement - 1]->pCertContext;
      PCCERT_CONTEXT ours =
          ::CertFindCertificateInStore(store_, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, root, nullptr);
      ok = (chain->TrustStatus.dwErrorStatus & ~tolerated) == 0 &&
           (chain->TrustStatus.dwErrorStatus == 0 || ours != nullptr);
      if (ours) ::CertFreeCertificateContext(ours);
    }
    if (chain) ::CertFreeCertificateChain(chain);
    ::CertFreeCertificateContext(server);
    return ok;
  }

 private:
  HCERTSTORE store_ = nullptr;
};

// Runs beside one request. WinHTTP's time-outs bound each step (name lookup,
// connection, sending, each read), not their sum: at the deadline, or once
// nothing has arrived for the stall limit, the companion closes the request,
// which ends a blocked call. And while the caller's thread blocks waiting for
// more of the body, it hands over the bytes that have waited kHandOverDelay.
// Handlers are never called concurrently.
class Companion {
 public:
  Companion(std::optional<Clock::time_point> deadline, std::chrono::milliseconds stall_limit,
            const ChunkHandler& on_chunk)
      : deadline_(deadline), stall_limit_(stall_limit), on_chunk_(on_chunk), thread_([this] { run(); }) {}
  ~Companion() {
    {
      std::lock_guard lock(m_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
    close_locked();
  }
  Companion(const Companion&) = delete;
  Companion& operator=(const Companion&) = delete;

  // The request the deadline ends; the companion owns its handle from now.
  void watch(HINTERNET request) {
    std::lock_guard lock(m_);
    close_locked();
    request_ = request;
    if (expired_ || stalled_ || stop_) close_locked();
  }
  void close() {
    std::lock_guard lock(m_);
    close_locked();
  }
  HINTERNET request() {
    std::lock_guard lock(m_);
    return request_;
  }
  bool expired() {
    std::lock_guard lock(m_);
    return expired_;
  }
  bool stalled() {
    std::lock_guard lock(m_);
    return stalled_;
  }
  // Something arrived from the server (a head or body bytes).
  void heard() {
    std::lock_guard lock(m_);
    last_heard_ = Clock::now();
  }

  // Body bytes read on the caller's thread.
  void add(std::string_view bytes) {
    if (bytes.empty()) return;
    {
      std::lock_guard lock(m_);
      last_heard_ = Clock::now();
      if (pending_.empty()) pending_since_ = Clock::now();
      pending_.append(bytes);
    }
    cv_.notify_all();
  }
  std::size_t pending() {
    std::lock_guard lock(m_);
    return pending_.size();
  }
  // Hands over what is pending; answers a handler's stop text, also one given
  // earlier on the companion's thread.
  std::optional<std::string> flush() {
    std::lock_guard lock(m_);
    flush_locked();
    return stop_;
  }
  std::optional<std::string> stopped() {
    std::lock_guard lock(m_);
    return stop_;
  }

 private:
  void close_locked() {
    if (request_) ::WinHttpCloseHandle(request_);
    request_ = nullptr;
  }
  void flush_locked() {
    if (pending_.empty() || stop_) {
      pending_.clear();
      return;
    }
    if (on_chunk_) stop_ = on_chunk_(pending_);
    // Time the reader spent (a slow disk) is not the server's silence.
    last_heard_ = std::max(last_heard_, Clock::now());
    pending_.clear();
    if (stop_) close_locked();
  }
  void run() {
    std::unique_lock lock(m_);
    while (!done_) {
      std::optional<Clock::time_point> wake = deadline_;
      if (stall_limit_.count() > 0 && !stalled_) {
        const auto stall_at = last_heard_ + stall_limit_;
        if (!wake || stall_at < *wake) wake = stall_at;
      }
      if (!pending_.empty()) {
        const auto due = pending_since_ + kHandOverDelay;
        if (!wake || due < *wake) wake = due;
      }
      if (wake) {
        cv_.wait_until(lock, *wake);
      } else {
        cv_.wait(lock);
      }
      if (done_) break;
      const auto now = Clock::now();
      if (deadline_ && now >= *deadline_ && !expired_) {
        expired_ = true;
        close_locked();
      }
      if (stall_limit_.count() > 0 && now >= last_heard_ + stall_limit_ && !stalled_ && !expired_) {
        stalled_ = true;
        close_locked();
      }
      if (!pending_.empty() && now - pending_since_ >= kHandOverDelay) flush_locked();
    }
  }

  std::mutex m_;
  std::condition_variable cv_;
  std::optional<Clock::time_point> deadline_;
  std::chrono::milliseconds stall_limit_;
  Clock::time_point last_heard_ = Clock::now();
  const ChunkHandler& on_chunk_;
  HINTERNET request_ = nullptr;
  bool expired_ = false;
  bool stalled_ = false;
  bool done_ = false;
  std::string pending_;
  Clock::time_point pending_since_{};
  std::optional<std::string> stop_;
  std::thread thread_;
};

// Under a speed limit a read takes at most a quarter second's worth, so that
// the pauses between reads stay short, far inside the stall limit.
std::size_t read_size(const ClientOptions& options) {
  constexpr std::size_t kSmallest = 16 << 10;
  if (!options.max_bytes_per_second) return kHandOver;
  return static_cast<std::size_t>(
      std::clamp<std::uint64_t>(*options.max_bytes_per_second / 4, kSmallest, kHandOver));
}

class WinHttpClient final : public Client {
 public:
  WinHttpClient(HINTERNET session, const ClientOptions& options, std::unique_ptr<ExtraAuthorities> extra)
      : session_(session), options_(options), extra_(std::move(extra)) {}

  std::pair<Head, std::optional<Failure>> get(const Request& req, const HeadHandler& on_head,
                                              const ChunkHandler& on_chunk) override;

 private:
  // One request in flight.
  struct Exchange {
    const Request& req;
    Clock::time_point start;
    std::chrono::milliseconds timeout;  // whole request; 0: none
    Companion& companion;
    Head head;
    std::string url;             // the address asked for now
    Handle connection;           // of the response being read
    std::uint64_t received = 0;  // body bytes
    Clock::time_point body_start;
  };

  // Time left before the whole-request deadline; nullopt: no deadline.
  static std::optional<std::chrono::milliseconds> remaining(const Exchange& x) {
    if (x.timeout.count() <= 0) return std::nullopt;
    auto left = x.timeout - std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - x.start);
    return std::max(left, std::chrono::milliseconds(0));
  }
  // What bounds the next blocking step: the time left of the deadline, or the
  // stall limit when that is shorter (WinHTTP's time-outs count per step, so
  // a read that waits longer than the limit is a stall).
  enum class Bound { None, Deadline, Stall, Spent };
  Bound arm(HINTERNET request, const Exchange& x) const {
    auto left = remaining(x);
    if (left && left->count() == 0) return Bound::Spent;
    Bound bound = Bound::None;
    std::chrono::milliseconds limit{0};
    if (left) {
      bound = Bound::Deadline;
      limit = *left;
    }
    if (options_.stall_limit.count() > 0 && (!left || options_.stall_limit < *left)) {
      bound = Bound::Stall;
      limit = options_.stall_limit;
    }
    // Without either, no time-out at all (WinHTTP's defaults would end a
    // quiet wait after 30 seconds).
    const int ms =
        bound == Bound::None ? -1 : static_cast<int>(std::min<long long>(limit.count(), 0x7fffffff));
    ::WinHttpSetTimeouts(request, ms, ms, ms, ms);
    // Waiting for the response head has a time-out of its own.
    DWORD response_ms = bound == Bound::None ? INFINITE : static_cast<DWORD>(ms);
    ::WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &response_ms, sizeof(response_ms));
    return bound;
  }
  // Wine reports a socket's time-out as the Winsock error instead.
  static bool is_timeout(DWORD code) { return code == ERROR_WINHTTP_TIMEOUT || code == WSAETIMEDOUT; }
  static std::string timed_out(const Exchange& x) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - x.start).count();
    return "Operation timed out after " + std::to_string(ms) + " milliseconds with " +
           std::to_string(x.received) + " bytes received";
  }
  // A failed WinHTTP call, told apart: the deadline, a stall, or the error itself.
  Failure classify(const Exchange& x, Failure::Kind kind, DWORD code, Bound bound) const {
    if (x.companion.expired() || (is_timeout(code) && bound == Bound::Deadline)) return {kind, timed_out(x)};
    if (x.companion.stalled() || (is_timeout(code) && bound == Bound::Stall))
      return {kind, stalled_text(options_.stall_limit)};
    return {kind, describe(code, x.url)};
  }

  std::optional<Failure> follow_redirects(Exchange& x, const std::wstring& extra_headers);
  std::optional<Failure> read_body(Exchange& x);
  void pace(const Exchange& x) const;

  Handle session_;
  ClientOptions options_;
  std::unique_ptr<ExtraAuthorities> extra_;
};

// Sends the request and follows redirects until a response that is not one;
// its head goes into `x.head`, its request to the companion.
std::optional<Failure> WinHttpClient::follow_redirects(Exchange& x, const std::wstring& extra_headers) {
  for (int redirects = 0;; ++redirects) {
    std::string error;
    auto parts = split_url(x.url, error);
    if (!parts) return Failure{Failure::Kind::Send, error};

    x.connection = Handle(::WinHttpConnect(session_.h, widen(parts->host).c_str(), parts->port, 0));
    if (!x.connection.h) return Failure{Failure::Kind::Send, describe(::GetLastError(), x.url)};
    HINTERNET request = ::WinHttpOpenRequest(x.connection.h, L"GET", widen(parts->target).c_str(), nullptr,
                                             WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                             parts->secure ? WINHTTP_FLAG_SECURE : 0);
    if (!request) return Failure{Failure::Kind::Send, describe(::GetLastError(), x.url)};
    x.companion.watch(request);
    if (parts->secure && extra_) {
      DWORD flags = SECURITY_FLAG_IGNORE_UNKNOWN_CA;
      ::WinHttpSetOption(request, WINHTTP_OPTION_SECURITY_FLAGS, &flags, sizeof(flags));
    }
    // Redirects are followed here; no cookie is kept or sent.
    DWORD feature = WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_COOKIES;
    ::WinHttpSetOption(request, WINHTTP_OPTION_DISABLE_FEATURE, &feature, sizeof(feature));
    // No User-Agent unless the caller gives one (an empty agent string would
    // still send an empty header).
    if (!has_header(x.req.headers, "user-agent"))
      ::WinHttpAddRequestHeaders(request, L"User-Agent:", static_cast<DWORD>(-1),
                                 WINHTTP_ADDREQ_FLAG_REPLACE);

    const Bound bound = arm(request, x);
    if (bound == Bound::Spent) return Failure{Failure::Kind::Send, timed_out(x)};
    if (!::WinHttpSendRequest(request, extra_headers.c_str(), static_cast<DWORD>(extra_headers.size()),
                              WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
        !::WinHttpReceiveResponse(request, nullptr))
      return classify(x, Failure::Kind::Send, ::GetLastError(), bound);
    if (x.companion.expired()) return Failure{Failure::Kind::Send, timed_out(x)};
    if (x.companion.stalled()) return Failure{Failure::Kind::Send, stalled_text(options_.stall_limit)};
    x.companion.heard();
    if (parts->secure && extra_ && !extra_->trusts(request))
      return Failure{Failure::Kind::Send, describe(ERROR_WINHTTP_SECURE_INVALID_CA, x.url)};

    DWORD status = 0;
    DWORD size = sizeof(status);
    ::WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                          WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX);
    auto location = query_header(request, WINHTTP_QUERY_LOCATION);
    if (status >= 300 && status < 400 && status != 304 && location) {
      if (redirects == kMaxRedirects)
        return Failure{Failure::Kind::Send,
                       "Maximum (" + std::to_string(kMaxRedirects) + ") redirects followed"};
      std::string next = resolve_location(x.url, narrow(*location));
      if (auto refused = refuse_insecure_redirect(x.url, next)) return Failure{Failure::Kind::Send, *refused};
      x.url = std::move(next);
      continue;
    }

    x.head.status = status;
    x.head.final_url = x.url;
    if (auto length = query_header(request, WINHTTP_QUERY_CONTENT_LENGTH)) {
      std::string text = narrow(*length);
      char* end = nullptr;
      unsigned long long n = std::strtoull(text.c_str(), &end, 10);
      if (end != text.c_str() && *end == '\0') x.head.content_length = n;
    }
    return std::nullopt;
  }
}

// WinHTTP has no speed limit of its own: the reader waits until the bytes it
// has read are due at the limit before it reads more, counted from the
// body's start, so the average holds however the server sends.
void WinHttpClient::pace(const Exchange& x) const {
  if (!options_.max_bytes_per_second) return;
  const auto due =
      x.body_start +
      std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
          static_cast<double>(x.received) / static_cast<double>(*options_.max_bytes_per_second)));
  auto until = due;
  if (auto left = remaining(x)) until = std::min(until, Clock::now() + *left);
  if (until > Clock::now()) std::this_thread::sleep_until(until);
}

// Streams the body through the companion, which hands it over.
std::optional<Failure> WinHttpClient::read_body(Exchange& x) {
  HINTERNET request = x.companion.request();
  std::string buffer(read_size(options_), '\0');
  x.body_start = Clock::now();
  for (;;) {
    const Bound bound = arm(request, x);
    if (bound == Bound::Spent || x.companion.expired()) {
      if (auto stop = x.companion.flush()) return Failure{Failure::Kind::Aborted, std::move(*stop)};
      return Failure{Failure::Kind::Body, timed_out(x)};
    }
    if (x.companion.stalled()) {
      if (auto stop = x.companion.flush()) return Failure{Failure::Kind::Aborted, std::move(*stop)};
      return Failure{Failure::Kind::Body, stalled_text(options_.stall_limit)};
    }
    // Only what has arrived is read: a read of more waits until it is all
    // there (under Wine), past the deadline for a body that trickles in.
    // While this waits, the companion hands over what is pending.
    DWORD available = 0;
    BOOL ok = ::WinHttpQueryDataAvailable(request, &available);
    DWORD got = 0;
    if (ok && available > 0) {
      const DWORD want = static_cast<DWORD>(std::min<std::size_t>(available, buffer.size()));
      ok = ::WinHttpReadData(request, buffer.data(), want, &got);
    }
    DWORD code = ok ? 0 : ::GetLastError();
    if (ok) {
      x.companion.add(std::string_view(buffer.data(), got));
      x.received += got;
    }
    if (auto stop = x.companion.stopped()) return Failure{Failure::Kind::Aborted, std::move(*stop)};
    if (!ok || got == 0) {
      // Whatever arrived is handed over before a failure is reported.
      if (auto stop = x.companion.flush()) return Failure{Failure::Kind::Aborted, std::move(*stop)};
      if (!ok) return classify(x, Failure::Kind::Body, code, bound);
      if (x.head.content_length && x.received < *x.head.content_length)
        return Failure{Failure::Kind::Body, "transfer closed with " +
                                                std::to_string(*x.head.content_length - x.received) +
                                                " bytes remaining to read"};
      return std::nullopt;
    }
    if (x.companion.pending() >= kHandOver) {
      if (auto stop = x.companion.flush()) return Failure{Failure::Kind::Aborted, std::move(*stop)};
    }
    pace(x);
  }
}

std::pair<Head, std::optional<Failure>> WinHttpClient::get(const Request& req, const HeadHandler& on_head,
                                                           const ChunkHandler& on_chunk) {
  const auto start = Clock::now();
  const std::chrono::milliseconds timeout = req.timeout.value_or(options_.timeout);

  std::wstring extra_headers;
  if (!has_header(req.headers, "accept")) extra_headers += L"Accept: */*\r\n";
  for (const auto& h : req.headers) extra_headers += widen(h) + L"\r\n";

  std::optional<Clock::time_point> deadline;
  if (timeout.count() > 0) deadline = start + timeout;
  Companion companion(deadline, options_.stall_limit, on_chunk);
  Exchange x{req, start, timeout, companion, {}, request_url(req.url), Handle(), 0, {}};

  if (auto failed = follow_redirects(x, extra_headers)) return {x.head, std::move(failed)};
  if (req.fail_on_status && x.head.status >= 400 && x.head.status <= 599)
    return {x.head, Failure{Failure::Kind::Status, status_text(x.head.status, x.url)}};
  if (on_head) {
    if (auto stop = on_head(x.head)) return {x.head, Failure{Failure::Kind::Aborted, std::move(*stop)}};
  }
  auto failed = read_body(x);
  return {x.head, std::move(failed)};
}

}  // namespace

Result<std::unique_ptr<Client>> make_client(const ClientOptions& options) {
  std::unique_ptr<ExtraAuthorities> extra;
  if (!options.extra_ca_pem.empty()) {
    auto loaded = ExtraAuthorities::load(options.extra_ca_pem);
    if (!loaded) return loaded.take_error();
    extra = std::move(*loaded);
  }
  HINTERNET session = ::WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                    WINHTTP_NO_PROXY_BYPASS, 0);
  if (!session) return err("Could not start the HTTP client: " + winhttp_text(::GetLastError()));
  return std::unique_ptr<Client>(std::make_unique<WinHttpClient>(session, options, std::move(extra)));
}

}  // namespace hm::http
