#pragma once
// Plays the page in a running launcher through the test runtime
// (tests/windows-window/fake-webview2.cpp): the runtime records what the
// launcher asked of it, one JSON object a line, in the file named by
// HM_FAKE_WV2_LOG, and takes the page's messages on a message-only window
// titled "hm-fake-webview2-<pid>".
#include <windows.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "json/json.h"
#include "support.h"

namespace hm::test {

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit);

// The launcher processes whose page has loaded, in the record's order.
std::vector<DWORD> launcher_pids(const fs::path& record);

class PageDriver {
 public:
  PageDriver(fs::path record, DWORD pid) : record_(std::move(record)), pid_(pid) {}
  DWORD pid() const { return pid_; }
  // Sends one message of the page ("message {json}") to the runtime.
  bool send(const std::string& command) const;
  bool ready(const std::string& load) const;
  bool invoke(const std::string& load, int id, const std::string& cmd, const std::string& args = "{}") const;
  // Items the launcher delivered to the page, in order.
  std::vector<json::Value> items() const;
  // The answer to call `id`, once it came.
  std::optional<json::Value> answer(int id, std::chrono::milliseconds limit) const;

 private:
  fs::path record_;
  DWORD pid_;
};

}  // namespace hm::test
