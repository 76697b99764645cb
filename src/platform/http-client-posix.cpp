// The HTTP client on libcurl: one easy handle in one multi handle per client,
// so its connections are reused from one request to the next. The multi
// interface lets the client wake while the server is silent and hand over
// bytes that have waited their time.
//
// libcurl is loaded when the first client is made, not when the program
// starts: it brings about fifteen more libraries (TLS, LDAP, SSH, ...), whose
// loading would delay every start of the window, and a program that never
// fetches anything never loads them.
#include <curl/curl.h>
#include <dlfcn.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <sstream>
#include <system_error>
#include <type_traits>

#include "platform/http-client.h"
#include "platform/http-transfer.h"
#include "platform/http-url.h"
#include "platform/platform.h"

namespace hm::http {

namespace {

using Clock = std::chrono::steady_clock;

// The receive buffer, as large as a hand-over: TLS reads come in 16 KiB
// records, so small reads are gathered until one is due.
constexpr std::size_t kReceiveBuffer = 1 << 20;

// Under a speed limit the transfer pauses after each read until the bytes
// taken so far are due: a read of at most a quarter second's worth keeps
// those pauses short, far inside the stall limit.
std::size_t receive_buffer(const ClientOptions& options) {
  constexpr std::size_t kSmallest = 16 << 10;
  if (!options.max_bytes_per_second) return kReceiveBuffer;
  return static_cast<std::size_t>(
      std::clamp<std::uint64_t>(*options.max_bytes_per_second / 4, kSmallest, kReceiveBuffer));
}

// How long a transfer still waiting for its answer looks for it before it
// sleeps, and how often: a server on the same machine or network answers a
// small file's request within tens of microseconds, and being put to sleep
// and woken for it costs as much again, per file. A far server costs this
// much processor time per request, and some twenty looks, nothing more.
constexpr auto kAnswerSpin = std::chrono::microseconds(100);
constexpr auto kAnswerLookEvery = std::chrono::microseconds(4);

// The libcurl the headers describe: its interface version has been 4 since 2006.
constexpr const char* kCurlLibrary = "libcurl.so.4";

// The libcurl calls the client makes, looked up in the loaded library.
struct Curl {
  decltype(&::curl_global_init) global_init;
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_easy_setopt) easy_setopt;
  decltype(&::curl_easy_getinfo) easy_getinfo;
  decltype(&::curl_easy_strerror) easy_strerror;
  decltype(&::curl_easy_pause) easy_pause;
  decltype(&::curl_multi_init) multi_init;
  decltype(&::curl_multi_cleanup) multi_cleanup;
  decltype(&::curl_multi_add_handle) multi_add_handle;
  decltype(&::curl_multi_remove_handle) multi_remove_handle;
  decltype(&::curl_multi_perform) multi_perform;
  decltype(&::curl_multi_info_read) multi_info_read;
  decltype(&::curl_multi_poll) multi_poll;
  decltype(&::curl_slist_append) slist_append;
  decltype(&::curl_slist_free_all) slist_free_all;
};

Result<Curl> load_curl() {
  // Searched as the program's own libraries are; never unloaded.
  void* library = dlopen(kCurlLibrary, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return err(std::string("Could not load the HTTP library: ") + dlerror());
  Curl curl{};
  std::string missing;
  const auto bind = [&](auto& fn, const char* name) {
    fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(library, name));
    if (fn == nullptr && missing.empty()) missing = name;
  };
  bind(curl.global_init, "curl_global_init");
  bind(curl.easy_init, "curl_easy_init");
  bind(curl.easy_cleanup, "curl_easy_cleanup");
  bind(curl.easy_setopt, "curl_easy_setopt");
  bind(curl.easy_getinfo, "curl_easy_getinfo");
  bind(curl.easy_strerror, "curl_easy_strerror");
  bind(curl.easy_pause, "curl_easy_pause");
  bind(curl.multi_init, "curl_multi_init");
  bind(curl.multi_cleanup, "curl_multi_cleanup");
  bind(curl.multi_add_handle, "curl_multi_add_handle");
  bind(curl.multi_remove_handle, "curl_multi_remove_handle");
  bind(curl.multi_perform, "curl_multi_perform");
  bind(curl.multi_info_read, "curl_multi_info_read");
  bind(curl.multi_poll, "curl_multi_poll");
  bind(curl.slist_append, "curl_slist_append");
  bind(curl.slist_free_all, "curl_slist_free_all");
  if (!missing.empty()) return err("The HTTP library " + std::string(kCurlLibrary) + " has no " + missing);
  if (curl.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return err("Could not start the HTTP library");
  return curl;
}

// Loaded once, by the first client; a failure stays, and every client reports it.
Result<const Curl*> curl_library() {
  static const Result<Curl> loaded = load_curl();
  if (!loaded) return err(loaded.error());
  return &loaded.value();
}

Result<std::string> read_whole(const std::string& path) {
  auto bytes = platform::read_file(platform::path_from_text(path));
  if (!bytes) return err("Cannot read certificate file " + path + ": " + bytes.error());
  return bytes;
}

class CurlClient final : public Client {
 public:
  CurlClient(const Curl& curl, CURL* easy, CURLM* multi, const ClientOptions& options, std::string ca_bundle)
      : curl_(curl), easy_(easy), multi_(multi), options_(options), ca_bundle_(std::move(ca_bundle)) {
    curl_.easy_setopt(easy_, CURLOPT_ERRORBUFFER, error_);
    curl_.easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
    curl_.easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_.easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 1L);
    curl_.easy_setopt(easy_, CURLOPT_MAXREDIRS, static_cast<long>(kMaxRedirects));
    curl_.easy_setopt(easy_, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_.easy_setopt(easy_, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!ca_bundle_.empty()) {
      curl_blob blob{ca_bundle_.data(), ca_bundle_.size(), CURL_BLOB_COPY};
      curl_.easy_setopt(easy_, CURLOPT_CAINFO_BLOB, &blob);
    }
    curl_.easy_setopt(easy_, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_.easy_setopt(easy_, CURLOPT_BUFFERSIZE, static_cast<long>(receive_buffer(options_)));
  }
  ~CurlClient() override {
    curl_.multi_cleanup(multi_);
    curl_.easy_cleanup(easy_);
  }

  std::pair<Head, std::optional<Failure>> get(const Request& req, const HeadHandler& on_head,
                                              const ChunkHandler& on_chunk) override;

 private:
  // One request in flight.
  struct Transfer {
    CurlClient* self;
    const Request* req;
    const HeadHandler* on_head;
    const ChunkHandler* on_chunk;
    Head head;
    bool head_done = false;
    bool location_seen = false;
    std::optional<std::uint64_t> declared_length;
    std::optional<Failure> failure;  // set when a callback stopped the transfer
    std::string pending;             // body bytes not yet handed over
    Clock::time_point pending_since;
    Clock::time_point last_byte = Clock::now();  // for the stall limit
    // Under a speed limit: body bytes taken since the body began, and
    // whether the transfer waits for them to fall due.
    std::uint64_t body_bytes = 0;
    Clock::time_point body_start;
    bool paced = false;
  };

  // When the body bytes taken so far fall due at the speed limit.
  Clock::time_point due(const Transfer& t) const {
    return t.body_start +
           std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
               static_cast<double>(t.body_bytes) / static_cast<double>(*options_.max_bytes_per_second)));
  }

  static size_t on_header_line(char* data, size_t size, size_t count, void* user);
  static size_t on_body(char* data, size_t size, size_t count, void* user);
  bool deliver_head(Transfer& t);
  bool deliver(Transfer& t, std::string_view bytes);
  bool flush(Transfer& t);
  // Runs the transfer to its end; answers libcurl's result, or
  // CURLE_ABORTED_BY_CALLBACK when a handler stopped it between reads.
  CURLcode perform(Transfer& t);

  const Curl& curl_;
  CURL* easy_;
  CURLM* multi_;
  ClientOptions options_;
  std::string ca_bundle_;
  char error_[CURL_ERROR_SIZE] = {};
};

size_t CurlClient::on_header_line(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  t.last_byte = Clock::now();
  std::string_view line(data, size * count);
  if (starts_with_nocase(line, "http/")) {
    // A new response (after a redirect or an interim 1xx).
    t.location_seen = false;
    t.declared_length.reset();
  } else if (starts_with_nocase(line, "location:")) {
    t.location_seen = true;
    long code = 0;
    t.self->curl_.easy_getinfo(t.self->easy_, CURLINFO_RESPONSE_CODE, &code);
    char* current = nullptr;
    if (code >= 300 && code < 400 && code != 304 &&
        t.self->curl_.easy_getinfo(t.self->easy_, CURLINFO_EFFECTIVE_URL, &current) == CURLE_OK && current) {
      std::string_view value = line.substr(9);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
      while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.remove_suffix(1);
      const std::string target = resolve_location(current, value);
      if (auto refused = refuse_insecure_redirect(current, target)) {
        t.failure = Failure{Failure::Kind::Send, std::move(*refused)};
        return 0;
      }
    }
  } else if (starts_with_nocase(line, "content-length:")) {
    std::string value(line.substr(15));
    char* end = nullptr;
    errno = 0;
    unsigned long long n = std::strtoull(value.c_str(), &end, 10);
    if (errno == 0 && end != value.c_str()) t.declared_length = n;
  } else if (line == "\r\n" || line == "\n") {
    long code = 0;
    t.self->curl_.easy_getinfo(t.self->easy_, CURLINFO_RESPONSE_CODE, &code);
    bool interim = code < 200;
    bool redirect = code >= 300 && code < 400 && code != 304 && t.location_seen;
    if (!interim && !redirect && !t.head_done && !t.self->deliver_head(t)) return 0;
  }
  return size * count;
}

size_t CurlClient::on_body(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  t.last_byte = Clock::now();
  std::size_t n = size * count;
  if (!t.head_done && !t.self->deliver_head(t)) return 0;
  if (t.self->options_.max_bytes_per_second) {
    // The limit is kept here rather than by curl's CURLOPT_MAX_RECV_SPEED_LARGE,
    // which averages over three-second windows and lets a transfer of a few
    // seconds run far over it. A read that comes before the bytes taken so
    // far are due waits: curl keeps it and offers it again once resumed.
    if (t.body_bytes == 0) t.body_start = Clock::now();
    if (t.self->due(t) > Clock::now()) {
      t.paced = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    t.body_bytes += n;
  }
  std::string_view bytes(data, n);
  // Bytes that already waited their time go out before the new read joins them.
  if (!t.pending.empty() && Clock::now() - t.pending_since >= kHandOverDelay && !t.self->flush(t)) return 0;
  if (t.pending.empty() && bytes.size() >= kHandOver) return t.self->deliver(t, bytes) ? n : 0;
  if (t.pending.empty()) t.pending_since = Clock::now();
  t.pending.append(bytes);
  if (t.pending.size() >= kHandOver || Clock::now() - t.pending_since >= kHandOverDelay) {
    if (!t.self->flush(t)) return 0;
  }
  return n;
}

bool CurlClient::deliver_head(Transfer& t) {
  t.head_done = true;
  curl_.easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &t.head.status);
  char* url = nullptr;
  if (curl_.easy_getinfo(easy_, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url) t.head.final_url = url;
  t.head.content_length = t.declared_length;
  if (t.req->fail_on_status && t.head.status >= 400 && t.head.status <= 599) {
    t.failure = Failure{Failure::Kind::Status, status_text(t.head.status, t.head.final_url)};
    return false;
  }
  if (*t.on_head) {
    if (auto stop = (*t.on_head)(t.head)) {
      t.failure = Failure{Failure::Kind::Aborted, std::move(*stop)};
      return false;
    }
  }
  return true;
}

bool CurlClient::deliver(Transfer& t, std::string_view bytes) {
  if (!*t.on_chunk) return true;
  auto stop = (*t.on_chunk)(bytes);
  // Time the reader spent (a slow disk) is not the server's silence.
  t.last_byte = std::max(t.last_byte, Clock::now());
  if (stop) {
    t.failure = Failure{Failure::Kind::Aborted, std::move(*stop)};
    return false;
  }
  return true;
}

bool CurlClient::flush(Transfer& t) {
  if (t.pending.empty()) return true;
  bool ok = deliver(t, t.pending);
  t.pending.clear();
  return ok;
}

CURLcode CurlClient::perform(Transfer& t) {
  if (curl_.multi_add_handle(multi_, easy_) != CURLM_OK) return CURLE_FAILED_INIT;
  CURLcode rc = CURLE_OK;
  for (bool done = false; !done;) {
    int running = 0;
    if (curl_.multi_perform(multi_, &running) != CURLM_OK) {
      rc = CURLE_FAILED_INIT;
      break;
    }
    int left = 0;
    while (CURLMsg* m = curl_.multi_info_read(multi_, &left)) {
      if (m->msg == CURLMSG_DONE && m->easy_handle == easy_) {
        rc = m->data.result;
        done = true;
      }
    }
    if (done) break;
    if (t.paced) {
      const auto resume_at = due(t);
      if (Clock::now() >= resume_at) {
        t.paced = false;
        // The wait was ours, not the server's silence.
        t.last_byte = Clock::now();
        // Resuming hands the kept read to the body callback at once.
        if (curl_.easy_pause(easy_, CURLPAUSE_CONT) != CURLE_OK) {
          rc = CURLE_FAILED_INIT;
          break;
        }
        continue;
      }
      t.last_byte = Clock::now();
    }
    // A server silent for the stall limit ends the transfer, after what
    // already arrived has been handed over.
    const bool stall_limited = options_.stall_limit.count() > 0;
    const auto stall_at =
        stall_limited ? t.last_byte + options_.stall_limit : Clock::now() + std::chrono::seconds(1);
    if (stall_limited && Clock::now() >= stall_at) {
      if (!t.head_done || flush(t))
        t.failure = Failure{t.head_done ? Failure::Kind::Body : Failure::Kind::Send,
                            stalled_text(options_.stall_limit)};
      rc = CURLE_OPERATION_TIMEDOUT;
      break;
    }
    // A server that goes quiet must not hold back what already arrived.
    int wait_ms = static_cast<int>(std::clamp<long long>(
        std::chrono::ceil<std::chrono::milliseconds>((t.paced ? std::min(stall_at, due(t)) : stall_at) -
                                                     Clock::now())
            .count(),
        1, 1000));
    if (!t.pending.empty()) {
      const auto waited = Clock::now() - t.pending_since;
      if (waited >= kHandOverDelay) {
        if (!flush(t)) {
          rc = CURLE_ABORTED_BY_CALLBACK;
          break;
        }
      } else {
        wait_ms = std::min(
            wait_ms,
            static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(kHandOverDelay - waited).count()));
      }
    }
    int ready = 0;
    if (!t.head_done) {
      const auto until = Clock::now() + kAnswerSpin;
      for (auto look = Clock::now(); ready == 0 && look < until; look = Clock::now() + kAnswerLookEvery) {
        while (Clock::now() < look) {
        }
        curl_.multi_poll(multi_, nullptr, 0, 0, &ready);
      }
    }
    if (ready == 0) curl_.multi_poll(multi_, nullptr, 0, std::max(wait_ms, 1), nullptr);
  }
  curl_.multi_remove_handle(multi_, easy_);
  return rc;
}

std::pair<Head, std::optional<Failure>> CurlClient::get(const Request& req, const HeadHandler& on_head,
                                                        const ChunkHandler& on_chunk) {
  Transfer t{this, &req, &on_head, &on_chunk, {}, false, false, {}, {}, {}, {}, Clock::now()};
  t.pending.reserve(kHandOver);

  struct curl_slist* headers = nullptr;
  for (const auto& h : req.headers) headers = curl_.slist_append(headers, h.c_str());

  std::string url = request_url(req.url);
  error_[0] = '\0';
  curl_.easy_setopt(easy_, CURLOPT_URL, url.c_str());
  // curl follows redirects itself: it is held to the https rule too, so the
  // address it fetches is never plain http whatever our own reading of a
  // Location says.
  curl_.easy_setopt(easy_, CURLOPT_REDIR_PROTOCOLS_STR,
                    starts_with_nocase(url, "https:") ? "https" : "http,https");
  curl_.easy_setopt(easy_, CURLOPT_HTTPGET, 1L);
  curl_.easy_setopt(easy_, CURLOPT_TIMEOUT_MS,
                    static_cast<long>(req.timeout.value_or(options_.timeout).count()));
  curl_.easy_setopt(easy_, CURLOPT_HTTPHEADER, headers);
  curl_.easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &CurlClient::on_header_line);
  curl_.easy_setopt(easy_, CURLOPT_HEADERDATA, &t);
  curl_.easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &CurlClient::on_body);
  curl_.easy_setopt(easy_, CURLOPT_WRITEDATA, &t);

  CURLcode rc = perform(t);
  curl_.easy_setopt(easy_, CURLOPT_HTTPHEADER, nullptr);
  curl_.slist_free_all(headers);

  if (t.failure) return {t.head, std::move(t.failure)};
  if (rc == CURLE_OK && !t.head_done && !deliver_head(t)) return {t.head, std::move(t.failure)};
  // Whatever arrived is handed over before a failure is reported, so the
  // caller's file holds every byte received.
  if (t.head_done && !flush(t)) return {t.head, std::move(t.failure)};
  if (rc != CURLE_OK) {
    std::string message = error_[0] ? std::string(error_) : std::string(curl_.easy_strerror(rc));
    return {t.head, Failure{t.head_done ? Failure::Kind::Body : Failure::Kind::Send, std::move(message)}};
  }
  return {t.head, std::nullopt};
}

}  // namespace

Result<std::unique_ptr<Client>> make_client(const ClientOptions& options) {
  auto library = curl_library();
  if (!library) return err(library.error());
  const Curl& curl = **library;
  CURL* easy = curl.easy_init();
  if (!easy) return err("Could not start the HTTP client");

  std::string ca_bundle;
  if (!options.extra_ca_pem.empty()) {
    if (options.extra_ca_pem.find(kCertificateBegin) == std::string::npos) {
      curl.easy_cleanup(easy);
      return err(kNoFurtherCertificate);
    }
    // A blob replaces the built-in bundle, so the system's authorities go in too.
    char* system_bundle = nullptr;
    if (curl.easy_getinfo(easy, CURLINFO_CAINFO, &system_bundle) == CURLE_OK && system_bundle) {
      if (auto text = read_whole(system_bundle)) ca_bundle = std::move(*text) + "\n";
    }
    ca_bundle += options.extra_ca_pem;
  }

  CURLM* multi = curl.multi_init();
  if (!multi) {
    curl.easy_cleanup(easy);
    return err("Could not start the HTTP client");
  }
  auto client = std::make_unique<CurlClient>(curl, easy, multi, options, std::move(ca_bundle));
  return std::unique_ptr<Client>(std::move(client));
}

}  // namespace hm::http
