#pragma once
// The small JSON records that the stand-in programs write about how they were
// started or called (the fake game and PowerShell, the demo game, the test
// WebView2 runtime). Header only: those programs link nothing of the
// launcher, so that what they record is not read through the code under test.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace hm::record {

// `s` as a JSON string: quotes, backslashes and control characters escaped,
// every other byte (UTF-8) as it is.
inline std::string json_string(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// One member of an object: "key":"text", "key":n.
inline std::string field(std::string_view key, std::string_view text) {
  return json_string(key) + ":" + json_string(text);
}
inline std::string field(std::string_view key, long long n) {
  return json_string(key) + ":" + std::to_string(n);
}

// ["a","b",…], with `separator` between the items.
inline std::string array(const std::vector<std::string>& texts, std::string_view separator = ",") {
  std::string out = "[";
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i) out += separator;
    out += json_string(texts[i]);
  }
  return out + "]";
}

}  // namespace hm::record
