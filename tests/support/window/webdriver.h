#pragma once
// A small W3C WebDriver client over libcurl, enough to drive the launcher's
// window through WebKitWebDriver.
#include <optional>
#include <string>

#include "json/json.h"

namespace hm::test {

struct WdResult {
  long status = 0;    // HTTP status; 0 when the request failed
  json::Value value;  // the answer's "value"
  bool ok() const { return status == 200; }
  std::string error_text() const;  // "error: message" of a failed command
};

class WebDriverClient {
 public:
  explicit WebDriverClient(int port) : base_("http://127.0.0.1:" + std::to_string(port)) {}

  WdResult request(const std::string& method, const std::string& path, const std::optional<json::Value>& body,
                   long timeout_seconds = 120) const;

  // Starts a session on `binary` with `--automation`; false when it failed.
  bool new_session(const std::string& binary);
  void delete_session();
  const std::string& session() const { return session_; }

  // Runs `script` (a function body) in the page and answers its return value.
  WdResult execute(const std::string& script, const json::Value& args = json::Value::array()) const;
  // Runs `script` with a callback as its last argument and answers what the
  // callback got.
  WdResult execute_async(const std::string& script, const json::Value& args = json::Value::array()) const;
  // Polls `expression` (a JavaScript expression) until it is true.
  bool wait_until(const std::string& expression, double seconds) const;

  std::optional<std::string> find_css(const std::string& selector, std::string* error = nullptr) const;
  WdResult click(const std::string& element) const;

 private:
  std::string session_path(const std::string& rest) const { return "/session/" + session_ + rest; }
  std::string base_;
  std::string session_;
};

}  // namespace hm::test
