#include "updater/endpoint.h"

#include "platform/http-url.h"

#include <utility>

namespace hm::updater {
namespace {

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  for (auto at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
}

}  // namespace

std::string percent_encode(std::string_view text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                            c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out.push_back(ch);
    } else {
      out += {'%', hex[c >> 4], hex[c & 15]};
    }
  }
  return out;
}

Result<std::string> resolve_endpoint(std::string_view endpoint, std::string_view current_version,
                                     const BuildTarget& target) {
  if (!http::starts_with_nocase(endpoint, "https://")) {
    return err("The configured updater endpoint must use a secure protocol like `https`.");
  }
  const std::pair<std::string_view, std::string> values[] = {
      {"current_version", percent_encode(current_version)},
      {"target", target.os},
      {"arch", target.arch},
      {"bundle_type", target.bundle_type},
  };
  std::string url(endpoint);
  for (const auto& [name, value] : values) {
    const std::string n(name);
    for (const auto& [open, close] :
         {std::pair{"{{", "}}"}, std::pair{"%7B%7B", "%7D%7D"}, std::pair{"%7b%7b", "%7d%7d"}}) {
      replace_all(url, std::string(open) + n + close, value);
    }
  }
  return url;
}

}  // namespace hm::updater
