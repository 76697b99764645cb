/*
 * Turns URL text into what an HTTP client needs to connect, works out where a redirect leads, and
 * words the errors for failed transfers. request_url cleans and escapes an address, and split_url
 * cuts the result into scheme, host, port and target, relying on that cleaning for fragments and
 * backslashes. For a redirect, resolve_location cleans the Location itself and makes it absolute,
 * the form refuse_insecure_redirect needs to compare schemes. The functions share no mutable
 * state, so a result depends on the arguments alone. The last function stretches a request
 * deadline to fit a speed limit.
 */
#include "platform/http-url.h"

#include "platform/http-client.h"

namespace hm::http {

// Only `s` is folded to lower case, so `prefix` must already be in lower case: "HTTP:" matches
// "http:", but a capital in `prefix` could never match. The folding is plain ASCII and ignores the
// locale.
bool starts_with_nocase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

namespace {

// Answers nullptr for a status without a phrase here, which status_text takes as a sign to print
// the bare number.
const char* reason_phrase(long status) {
  switch (status) {
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 407:
      return "Proxy Authentication Required";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Payload Too Large";
    case 414:
      return "URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Range Not Satisfiable";
    case 417:
      return "Expectation Failed";
    case 418:
      return "I'm a teapot";
    case 421:
      return "Misdirected Request";
    case 422:
      return "Unprocessable Entity";
    case 423:
      return "Locked";
    case 424:
      return "Failed Dependency";
    case 426:
      return "Upgrade Required";
    case 428:
      return "Precondition Required";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 451:
      return "Unavailable For Legal Reasons";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    case 506:
      return "Variant Also Negotiates";
    case 507:
      return "Insufficient Storage";
    case 508:
      return "Loop Detected";
    case 510:
      return "Not Extended";
    case 511:
      return "Network Authentication Required";
    default:
      return nullptr;
  }
}

// scheme://authority of an absolute URL, or "" when it has none.
std::string_view origin_of(std::string_view url) {
  auto sep = url.find("://");
  if (sep == std::string_view::npos) return {};
  auto end = url.find_first_of("/?#", sep + 3);
  return url.substr(0, end == std::string_view::npos ? url.size() : end);
}

}  // namespace

std::string request_url(std::string_view in) {
  auto is_c0_or_space = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  while (!in.empty() && is_c0_or_space(in.front())) in.remove_prefix(1);
  while (!in.empty() && is_c0_or_space(in.back())) in.remove_suffix(1);
  // Decided once from the scheme, because backslashes and the query's single quotes are treated
  // differently for http and https. A relative reference has no scheme and so counts as not
  // special.
  bool special = starts_with_nocase(in, "http:") || starts_with_nocase(in, "https:");
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(in.size());
  bool in_query = false;
  for (char ch : in) {
    auto c = static_cast<unsigned char>(ch);
    if (c == '\t' || c == '\n' || c == '\r') continue;
    // The fragment is not part of a request, so everything from the first '#' on is dropped.
    if (c == '#') break;
    if (c == '?') in_query = true;
    if (c == '\\' && special && !in_query) {
      out.push_back('/');
      continue;
    }
    // Works on bytes, not characters: a two-byte UTF-8 letter such as C3 A9 becomes %C3%A9. The
    // unsigned copy matters here, since a signed char would make bytes from 0x80 up negative and
    // they would fail the 0x7f test.
    bool encode = c < 0x20 || c == ' ' || c == '"' || c == '<' || c == '>' || c >= 0x7f ||
                  (!in_query && (c == '`' || c == '{' || c == '}')) || (in_query && c == '\'' && special);
    if (encode) {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xf]);
    } else {
      out.push_back(ch);
    }
  }
  return out;
}

// On failure answers nullopt and sets `error`; on success `error` is left untouched. '#' does not
// end the host here, so the URL should have been through request_url first.
std::optional<UrlParts> split_url(std::string_view url, std::string& error) {
  UrlParts parts;
  std::string_view rest;
  if (starts_with_nocase(url, "https://")) {
    parts.secure = true;
    rest = url.substr(8);
  } else if (starts_with_nocase(url, "http://")) {
    rest = url.substr(7);
  } else {
    error = "URL is not an http or https address: " + std::string(url);
    return std::nullopt;
  }
  auto end = rest.find_first_of("/?");
  std::string_view authority = rest.substr(0, end);
  std::string_view target = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  if (authority.find('@') != std::string_view::npos) {
    error = "URL with credentials is not supported: " + std::string(url);
    return std::nullopt;
  }
  std::string_view host = authority;
  std::string_view port;
  if (!authority.empty() && authority.front() == '[') {
    auto close = authority.find(']');
    if (close == std::string_view::npos) {
      error = "URL has a malformed host: " + std::string(url);
      return std::nullopt;
    }
    // The brackets are needed only to tell the colons of an IPv6 address from the port's:
    // "[::1]:8080" gives host "::1" and port "8080".
    host = authority.substr(1, close - 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') {
        error = "URL has a malformed host: " + std::string(url);
        return std::nullopt;
      }
      port = after.substr(1);
    }
  } else if (auto colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (host.empty()) {
    error = "URL has no host: " + std::string(url);
    return std::nullopt;
  }
  parts.host = std::string(host);
  parts.port = parts.secure ? 443 : 80;
  if (!port.empty()) {
    unsigned long n = 0;
    for (char c : port) {
      // Stopping once n passes 65535 keeps a long run of digits from overflowing: "99999999999"
      // stops at 99999 and is refused below.
      if (c < '0' || c > '9' || n > 65535) break;
      n = n * 10 + static_cast<unsigned long>(c - '0');
    }
    // The loop also stops quietly at a non-digit, so "80x" leaves n at 80; the separate search
    // over the whole text is what refuses it. Leading zeros are accepted, and port 0 is not.
    if (port.find_first_not_of("0123456789") != std::string_view::npos || n == 0 || n > 65535) {
      error = "URL has an invalid port number: " + std::string(url);
      return std::nullopt;
    }
    parts.port = static_cast<std::uint16_t>(n);
  }
  parts.target = target.empty() ? "/" : std::string(target);
  if (parts.target.front() == '?') parts.target.insert(0, "/");
  return parts;
}

namespace {

// The scheme a reference starts with (ALPHA *(ALPHA / DIGIT / "+" / "-" / ".")
// then ":"), in lower case; empty when it has none.
std::string scheme_of(std::string_view ref) {
  std::string scheme;
  for (char c : ref) {
    if (c == ':') return scheme;
    const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const bool more = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    // Digits, '+', '-' and '.' count only after a first letter. A '/' or '?' before any colon ends
    // the search, so "a/b:c" is a path and not a scheme.
    if (!alpha && !(more && !scheme.empty())) return {};
    scheme.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  return {};
}

std::string_view without_leading_slashes(std::string_view s) {
  while (!s.empty() && s.front() == '/') s.remove_prefix(1);
  return s;
}

}  // namespace

// Read as a browser (and libcurl) reads a Location: "http:/h", "HTTP:h" and
// "http:///h" all name the host h over http, unless the scheme is the base's
// own, where "https:/p" is a path on the same host.
std::string resolve_location(std::string_view base, std::string_view location) {
  // `base` must be an absolute URL, as its scheme and origin are copied into the answer. The cases
  // below run from most to least complete reference, and each relies on the earlier ones having
  // returned.
  std::string loc = request_url(location);
  const std::string base_scheme = scheme_of(base);
  if (const std::string scheme = scheme_of(loc); !scheme.empty()) {
    // Another scheme, such as "ftp:", is handed back unresolved; split_url refuses such an
    // address.
    if (scheme != "http" && scheme != "https") return loc;
    std::string_view rest = std::string_view(loc).substr(scheme.size() + 1);
    if (scheme == base_scheme && !rest.starts_with("//")) return resolve_location(base, rest);
    return scheme + "://" + std::string(without_leading_slashes(rest));
  }
  // A reference such as "//other/p" names a new host but keeps the base's scheme. It must be
  // tested before the single slash below, which would keep the old host.
  if (loc.rfind("//", 0) == 0) return base_scheme + "://" + std::string(without_leading_slashes(loc));
  std::string_view origin = origin_of(base);
  if (!loc.empty() && loc.front() == '/') return std::string(origin) + loc;
  std::string_view path = base.substr(origin.size());
  // The base's own query goes first, as a '/' inside it would otherwise be taken for the last
  // slash of the path.
  path = path.substr(0, path.find_first_of("?#"));
  if (!loc.empty() && loc.front() == '?')
    return std::string(origin) + std::string(path.empty() ? "/" : path) + loc;
  auto slash = path.rfind('/');
  std::string dir = slash == std::string_view::npos ? "/" : std::string(path.substr(0, slash + 1));
  return std::string(origin) + dir + loc;
}

// Answers the error text for a step from https to anything else, or nullopt when the redirect may
// be followed. `to` must be absolute, since a relative reference has no "https:" to find and would
// be refused.
std::optional<std::string> refuse_insecure_redirect(std::string_view from, std::string_view to) {
  if (!starts_with_nocase(from, "https:") || starts_with_nocase(to, "https:")) return std::nullopt;
  return "Refused a redirect from " + std::string(from) + " to " + std::string(to) +
         ": an https address may only lead to another https address.";
}

std::string stalled_text(std::chrono::milliseconds limit) {
  // Whole seconds are printed as seconds and anything else stays in milliseconds: 60000 gives "60
  // seconds", 1500 gives "1500 milliseconds".
  const auto ms = limit.count();
  const std::string span = ms % 1000 == 0 ? std::to_string(ms / 1000) + (ms == 1000 ? " second" : " seconds")
                                          : std::to_string(ms) + " milliseconds";
  return "Transfer stalled: nothing received for " + span;
}

// Meant for 400 to 599, as whatever is below 500 is called a client error. 404 reads "HTTP status
// client error (404 Not Found) for url (...)", while 499, which has no phrase, shows only its
// number.
std::string status_text(long status, const std::string& url) {
  std::string code = std::to_string(status);
  if (const char* reason = reason_phrase(status)) code += std::string(" ") + reason;
  return std::string("HTTP status ") + (status < 500 ? "client" : "server") + " error (" + code +
         ") for url (" + url + ")";
}

}  // namespace hm::http

namespace hm::http {

std::chrono::milliseconds deadline_at_limit(std::chrono::milliseconds base, std::uint64_t declared_size,
                                            std::optional<std::uint64_t> max_bytes_per_second) {
  // A base of 0 means no deadline, and adding time to it would create one. The test for a zero
  // rate also guards the division below.
  if (base.count() <= 0 || !max_bytes_per_second || *max_bytes_per_second == 0) return base;
  // Whole seconds, rounded up; a size too large for the count means no deadline at all.
  const std::uint64_t whole = declared_size / *max_bytes_per_second;
  // 2^40 seconds is about 1.1e15 milliseconds, well inside a signed 64-bit count, so the
  // conversion below cannot overflow.
  constexpr std::uint64_t kMaxSeconds = std::uint64_t{1} << 40;
  if (whole > kMaxSeconds) return std::chrono::milliseconds(0);
  // One second is added even when the division is exact. 10,000,000 bytes at 3,000,000 per second
  // give whole = 3 and so 4 seconds, which turns a base of 30 seconds into 34000 milliseconds.
  const std::uint64_t seconds = whole + 1;
  return base + std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::seconds(static_cast<std::int64_t>(seconds)));
}

}  // namespace hm::http
