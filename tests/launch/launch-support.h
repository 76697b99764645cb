#pragma once
// What the process-starting tests share: the recording front end, and the
// recording stand-in program.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/app-handle.h"
#include "json/json.h"
#include "recording-app.h"
#include "support.h"

namespace hm::test {

inline std::string exe_suffix() {
#ifdef _WIN32
  return ".exe";
#else
  return "";
#endif
}

// Copies the recording program to `target` (keeping it executable).
inline void copy_fake_program(const fs::path& target) {
  fs::create_directories(target.parent_path());
  fs::copy_file(HM_FAKE_PROGRAM, target, fs::copy_options::overwrite_existing);
}

// Waits for `count` complete lines in a record file and parses them.
inline std::vector<json::Value> wait_for_records(const fs::path& file, std::size_t count,
                                                 std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    std::vector<json::Value> records;
    std::error_code ec;
    if (fs::exists(file, ec)) {
      const std::string text = read_file(file);
      std::size_t start = 0;
      for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
        auto v = json::parse(std::string_view(text).substr(start, nl - start));
        if (v) records.push_back(std::move(*v));
      }
    }
    if (records.size() >= count || std::chrono::steady_clock::now() >= until) return records;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

inline std::vector<std::string> string_items(const json::Value& array) {
  std::vector<std::string> out;
  for (const json::Value& v : array.items()) out.push_back(v.as_string());
  return out;
}

}  // namespace hm::test
