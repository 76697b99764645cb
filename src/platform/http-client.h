#pragma once
// HTTP(S) GET for the install pipeline and the updater. One implementation per
// system: libcurl (http-client-posix.cpp) and WinHTTP (http-client-win32.cpp).
// Certificates are always verified; redirects are followed (at most 10).
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace hm::http {

struct ClientOptions {
  // Deadline for a whole request, from its start to the end of the body; 0: none.
  std::chrono::milliseconds timeout{0};
  // Further certificate authorities to trust, as PEM text (the demo build's,
  // and tests'); nothing is read from a file.
  std::string extra_ca_pem;
  // A transfer that receives no byte for this long ends (Kind::Send before the
  // head, Kind::Body after it), however long it may take as a whole; 0: never.
  std::chrono::milliseconds stall_limit{std::chrono::seconds(60)};
  // Bodies arrive no faster than this, on average over the transfer; none:
  // as fast as they come.
  std::optional<std::uint64_t> max_bytes_per_second;
};

// The whole-request deadline for a body of `declared_size` bytes: `base`,
// plus the time the body takes at the speed limit, so that a limited
// transfer never ends only because it is limited.
std::chrono::milliseconds deadline_at_limit(std::chrono::milliseconds base, std::uint64_t declared_size,
                                            std::optional<std::uint64_t> max_bytes_per_second);

struct Head {
  long status = 0;
  std::optional<std::uint64_t> content_length;
  std::string final_url;
};

struct Failure {
  enum class Kind {
    Send,    // no response: connection, TLS, redirect limit, bad URL, deadline, stall
    Status,  // a 400-599 status (only when fail_on_status)
    Body,    // the body broke off, or the deadline passed or it stalled while receiving
    Aborted  // a handler asked to stop; `message` is the handler's text
  };
  Kind kind = Kind::Send;
  std::string message;  // the client's own description
};

struct Request {
  std::string url;
  // Extra headers, "Name: value". None by default: the only header sent is Accept: */*
  // unless an Accept is given here.
  std::vector<std::string> headers;
  bool fail_on_status = true;  // 400-599 ends the request with Kind::Status
  // This request's deadline instead of the client's (ClientOptions::timeout); 0: none.
  std::optional<std::chrono::milliseconds> timeout;
};

// Called once the status and headers are in; return an error text to stop.
using HeadHandler = std::function<std::optional<std::string>(const Head&)>;
// Called for each body chunk as it arrives; return an error text to stop.
using ChunkHandler = std::function<std::optional<std::string>(std::string_view)>;

class Client {
 public:
  virtual ~Client() = default;
  // Streams one GET. On success answers the head of the final response.
  virtual std::pair<Head, std::optional<Failure>> get(const Request& req, const HeadHandler& on_head,
                                                      const ChunkHandler& on_chunk) = 0;
};

// Fails with the client's own error text when it cannot be built.
Result<std::unique_ptr<Client>> make_client(const ClientOptions& options);

}  // namespace hm::http
