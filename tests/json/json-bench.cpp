// Speed of the JSON reader and writer on a game-manifest-shaped document of
// about 5 MB. Prints the best of several runs; run by hand on an optimised build.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "json/json.h"

namespace {

using hm::json::Value;

// Grows the file list until its pretty text reaches the target. Names, sizes and digests come from
// the index alone, so repeated runs measure the same document. The returned text is a little
// larger than the one measured in the loop, because the version and path members join the list at
// the end.
std::string manifest_text(std::size_t target_bytes) {
  Value files = Value::array();
  std::string text;
  for (std::size_t i = 0; text.size() < target_bytes; ++i) {
    std::string name = "Harrowmere/Content/Paks/chunk-" + std::to_string(i) + "-WindowsNoEditor.pak";
    std::string digest;
    // 7 shares no factor with 16, so the 64 characters go through the sixteen hex digits four
    // times; entry 0 starts 0, 7, e, 5.
    for (std::size_t k = 0; k < 64; ++k) digest += "0123456789abcdef"[(i * 31 + k * 7) % 16];
    files.push(Value::object()
                   .set("path", name)
                   .set("url", "/downloads/game/0.9.4/" + name)
                   .set("size", static_cast<std::uint64_t>(1'000'000 + i * 4099))
                   .set("sha256", digest));
    // Rendering the whole list is costly, so the size is taken again just at entries 0, 1024, 2048
    // and so on, and the loop may overshoot by up to 1024 entries.
    if (i % 1024 == 0) text = hm::json::write_pretty(Value::object().set("files", files));
  }
  Value doc = Value::object()
                  .set("version", "0.9.4")
                  .set("installDir", "Harrowmere")
                  .set("executable", "Harrowmere/Binaries/Win64/Harrowmere-Win64-Shipping.exe")
                  .set("files", std::move(files));
  return hm::json::write_pretty(doc);
}

// Keeps the fastest run, the one least disturbed by other work on the machine. With zero runs the
// start value of 1e9 seconds comes back.
template <class F>
double best_seconds(int runs, F&& f) {
  double best = 1e9;
  for (int r = 0; r < runs; ++r) {
    auto start = std::chrono::steady_clock::now();
    f();
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    best = std::min(best, took.count());
  }
  return best;
}

}  // namespace

int main() {
  std::string text = manifest_text(5 * 1024 * 1024);
  double mb = static_cast<double>(text.size()) / (1024 * 1024);

  std::size_t entries = 0;
  double parse_s = best_seconds(10, [&] {
    // The parsed tree dies with the lambda, so freeing it is part of the measured time.
    auto v = hm::json::parse(text);
    if (!v) std::abort();
    entries = v->find("files")->items().size();
  });

  // The callback below gets a field's index in this table, so size must stay at index 2.
  static constexpr hm::json::Field kFileFields[] = {
      {"path", true}, {"url", true}, {"size", true}, {"sha256"}};
  auto parsed = hm::json::parse(text);
  hm::json::Source src{text};
  double records_s = best_seconds(10, [&] {
    for (const Value& f : parsed->find("files")->items()) {
      auto r = hm::json::read_record(src, f, "GameManifestFile", kFileFields,
                                     [&](std::size_t i, const Value& v) -> hm::Result<void> {
                                       if (i == 2) {
                                         auto n = hm::json::read_u64(src, v);
                                         if (!n) return n.take_error();
                                       } else if (!v.is_null()) {
                                         auto s = hm::json::read_string(src, v);
                                         if (!s) return s.take_error();
                                       }
                                       return {};
                                     });
      if (!r) std::abort();
    }
  });

  double write_s = best_seconds(10, [&] {
    // Equal length is a cheap sign that the round trip kept the text.
    if (hm::json::write_pretty(*parsed).size() != text.size()) std::abort();
  });

  std::printf("document: %.2f MB, %zu file entries\n", mb, entries);
  std::printf("parse:        %7.1f ms  %7.1f MB/s\n", parse_s * 1e3, mb / parse_s);
  std::printf("read records: %7.1f ms\n", records_s * 1e3);
  std::printf("write_pretty: %7.1f ms  %7.1f MB/s\n", write_s * 1e3, mb / write_s);
}
