/*
 * Drives a window by sending JSON commands over HTTP to a WebDriver server on this machine. Every
 * command goes through request, which keeps the HTTP status and the answer's "value". new_session
 * has to succeed first, because the paths of the other commands contain the session id it stores;
 * delete_session ends the session and forgets the id.
 */
#include "webdriver.h"

#include <curl/curl.h>

#include <chrono>
#include <thread>

namespace hm::test {

namespace {

// The WebDriver standard fixes this name: an element comes back as an object that holds its id
// under this key.
constexpr const char* kElementKey = "element-6066-11e4-a52e-4f735466cecf";

// libcurl may deliver one answer in several calls, so the data is appended. Returning any other
// count would abort the transfer.
size_t collect(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

}  // namespace

// A 404 with error "no such element" and message "x" reads "HTTP 404 no such element: x". Without
// a message, the whole value is written out instead.
std::string WdResult::error_text() const {
  const json::Value* e = value.is_object() ? value.find("error") : nullptr;
  const json::Value* m = value.is_object() ? value.find("message") : nullptr;
  return "HTTP " + std::to_string(status) + " " + (e && e->is_string() ? e->as_string() : "") + ": " +
         (m && m->is_string() ? m->as_string() : json::write_compact(value));
}

WdResult WebDriverClient::request(const std::string& method, const std::string& path,
                                  const std::optional<json::Value>& body, long timeout_seconds) const {
  WdResult result;
  CURL* curl = curl_easy_init();
  std::string answer;
  const std::string url = base_ + path;
  // libcurl does not copy the data given as CURLOPT_POSTFIELDS, so this string must live until the
  // transfer is over.
  const std::string text = body ? json::write_compact(*body) : std::string();
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json; charset=utf-8");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // Names the method outright, as DELETE needs; libcurl would otherwise choose GET or, with a
  // body, POST.
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, timeout_seconds);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
  if (body) {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, text.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(text.size()));
  }
  // An HTTP error status still counts as CURLE_OK here, so the server's error details reach
  // error_text(). On a failed transfer the status stays 0.
  if (curl_easy_perform(curl) == CURLE_OK) {
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.status);
    auto parsed = json::parse(answer);
    if (parsed && parsed->is_object() && parsed->find("value") != nullptr)
      result.value = *parsed->find("value");
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return result;
}

bool WebDriverClient::new_session(const std::string& binary) {
  json::Value options = json::Value::object();
  options.set("binary", binary);
  options.set("args", json::Value::array({json::Value("--automation")}));
  json::Value timeouts = json::Value::object();
  timeouts.set("pageLoad", 5000);
  // In milliseconds: 90 s for a script is less than request's default of 120 s, so the server can
  // report a script timeout before libcurl gives up.
  timeouts.set("script", 90000);
  json::Value match = json::Value::object();
  match.set("webkitgtk:browserOptions", std::move(options));
  match.set("timeouts", std::move(timeouts));
  json::Value caps = json::Value::object();
  caps.set("alwaysMatch", std::move(match));
  json::Value body = json::Value::object();
  body.set("capabilities", std::move(caps));
  // Gets more time than other commands, since the program has to start before the server answers.
  const WdResult r = request("POST", "/session", body, 180);
  const json::Value* id = r.ok() ? r.value.find("sessionId") : nullptr;
  if (id == nullptr || !id->is_string()) return false;
  session_ = id->as_string();
  return true;
}

void WebDriverClient::delete_session() {
  // Without a session there is nothing to end, so a second call sends nothing. The id is cleared
  // below even if the request fails.
  if (session_.empty()) return;
  request("DELETE", session_path(""), std::nullopt, 30);
  session_.clear();
}

WdResult WebDriverClient::execute(const std::string& script, const json::Value& args) const {
  json::Value body = json::Value::object();
  body.set("script", script);
  body.set("args", args);
  return request("POST", session_path("/execute/sync"), body);
}

WdResult WebDriverClient::execute_async(const std::string& script, const json::Value& args) const {
  json::Value body = json::Value::object();
  body.set("script", script);
  body.set("args", args);
  return request("POST", session_path("/execute/async"), body);
}

bool WebDriverClient::wait_until(const std::string& expression, double seconds) const {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  do {
    // The double negation turns any truthy result, such as an element, into a plain true that the
    // comparison accepts. The parentheses mean `expression` must not end in a semicolon. A script
    // error counts as not yet true, and the page is asked at least once.
    const WdResult r = execute("return !!(" + expression + ");");
    if (r.ok() && r.value == json::Value(true)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  } while (std::chrono::steady_clock::now() < end);
  return false;
}

std::optional<std::string> WebDriverClient::find_css(const std::string& selector, std::string* error) const {
  json::Value body = json::Value::object();
  body.set("using", "css selector");
  body.set("value", selector);
  const WdResult r = request("POST", session_path("/element"), body);
  // Only an answer with status 200 is searched for an id; `error` is written only when none is
  // found.
  const json::Value* id = r.ok() ? r.value.find(kElementKey) : nullptr;
  if (id == nullptr || !id->is_string()) {
    if (error) *error = r.error_text();
    return std::nullopt;
  }
  return id->as_string();
}

WdResult WebDriverClient::click(const std::string& element) const {
  // The command has no parameters, but WebDriver expects a JSON object as the body of a POST.
  return request("POST", session_path("/element/" + element + "/click"), json::Value::object());
}

}  // namespace hm::test
