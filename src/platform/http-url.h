#pragma once
// URL handling shared by the HTTP clients and the updater.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace hm::http {

// ASCII case-insensitive prefix test; `prefix` is lower case.
bool starts_with_nocase(std::string_view s, std::string_view prefix);

struct UrlParts {
  bool secure = false;  // https
  std::string host;     // without brackets for IPv6
  std::uint16_t port = 0;
  std::string target;  // path and query, at least "/"
};

// The request URL as a browser would send it: surrounding spaces and control
// characters dropped, tabs and line breaks removed, backslashes before the
// query read as slashes, the fragment dropped, and bytes a URL cannot carry
// percent-encoded.
std::string request_url(std::string_view in);

// Splits an absolute http(s) URL; the error is a description for the player.
std::optional<UrlParts> split_url(std::string_view url, std::string& error);

// The absolute URL a Location header points at, seen from `base`.
std::string resolve_location(std::string_view base, std::string_view location);

// A redirect from an https address may lead only to another https address:
// the refusal text when `to` (absolute) would leave https, else nothing.
std::optional<std::string> refuse_insecure_redirect(std::string_view from, std::string_view to);

// "Transfer stalled: nothing received for 60 seconds".
std::string stalled_text(std::chrono::milliseconds limit);

// "HTTP status client error (404 Not Found) for url (…)".
std::string status_text(long status, const std::string& url);

}  // namespace hm::http
