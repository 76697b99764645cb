#include "page-driver.h"

#include <algorithm>
#include <thread>

namespace hm::test {

using namespace std::chrono_literals;

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(100ms);
  }
  return done();
}

std::vector<DWORD> launcher_pids(const fs::path& record) {
  std::vector<DWORD> pids;
  for (const json::Value& r : read_json_lines(record)) {
    // A page the launcher shows: its first navigation went through.
    if (text_of(r, "event") != "navigation" || number_of(r, "cancelled") != 0) continue;
    const auto pid = static_cast<DWORD>(number_of(r, "pid"));
    if (std::find(pids.begin(), pids.end(), pid) == pids.end()) pids.push_back(pid);
  }
  return pids;
}

bool PageDriver::send(const std::string& command) const {
  const std::wstring title = L"hm-fake-webview2-" + std::to_wstring(pid_);
  HWND runtime = nullptr;
  wait_until(
      [&] { return (runtime = ::FindWindowExW(HWND_MESSAGE, nullptr, L"HmFakeWebView2", title.c_str())); },
      30s);
  if (!runtime) return false;
  COPYDATASTRUCT data{1, static_cast<DWORD>(command.size()), const_cast<char*>(command.data())};
  ::SendMessageW(runtime, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data));
  return true;
}

bool PageDriver::ready(const std::string& load) const {
  return send(R"(message {"kind":"ready","load":")" + load + "\"}");
}

bool PageDriver::invoke(const std::string& load, int id, const std::string& cmd,
                        const std::string& args) const {
  return send(R"(message {"kind":"invoke","load":")" + load + R"(","id":)" + std::to_string(id) +
              R"(,"cmd":")" + cmd + R"(","args":)" + args + "}");
}

std::vector<json::Value> PageDriver::items() const {
  std::vector<json::Value> out;
  const std::string head = "window.__HARROWMERE__._deliver(";
  for (const json::Value& r : read_json_lines(record_)) {
    if (text_of(r, "event") != "execute-script" || number_of(r, "pid") != pid_) continue;
    const std::string script = text_of(r, "script");
    if (!script.starts_with(head) || !script.ends_with(");")) continue;
    // The arguments as one JSON array: [LOAD, [ITEMS]].
    auto args = json::parse("[" + script.substr(head.size(), script.size() - head.size() - 2) + "]");
    if (!args || !args->is_array() || args->items().size() != 2 || !args->items()[1].is_array()) continue;
    for (const json::Value& item : args->items()[1].items()) out.push_back(item);
  }
  return out;
}

std::optional<json::Value> PageDriver::answer(int id, std::chrono::milliseconds limit) const {
  std::optional<json::Value> found;
  wait_until(
      [&] {
        for (const json::Value& item : items()) {
          if (text_of(item, "k") == "r" && number_of(item, "id") == id) found = item;
        }
        return found.has_value();
      },
      limit);
  return found;
}

}  // namespace hm::test
