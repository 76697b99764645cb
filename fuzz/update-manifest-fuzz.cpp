// The update manifest reader with its version and date rules, and the choice
// of a platform entry.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz-support.h"
#include "updater/manifest.h"
#include "updater/rfc3339.h"
#include "updater/semver.h"
#include "updater/target.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  using namespace hm;
  using namespace hm::updater;
  const auto text = fuzz::text_of(data, size);

  // The same bytes as a bare version and a bare date.
  if (auto v = parse_semver(text)) {
    fuzz::require(compare(*v, *v) == std::strong_ordering::equal, "a version equals itself");
  }
  if (auto d = normalize_rfc3339(text)) {
    auto again = normalize_rfc3339(*d);
    fuzz::require(static_cast<bool>(again) && *again == *d, "a normal date is its own normal form");
  }

  auto m = read_update_manifest(text);
  if (!m) return 0;
  auto again = parse_semver(m->version);
  fuzz::require(static_cast<bool>(again), "an accepted version parses again");
  fuzz::require(compare(*again, m->semver) == std::strong_ordering::equal,
                "the version read is the one kept");
  if (m->date) fuzz::require(static_cast<bool>(normalize_rfc3339(*m->date)), "the date kept is a date");
  const std::vector<std::string> keys = target_keys(this_target());
  auto t = pick_target(*m, keys);
  // Without `platforms` the one target serves every system, as read (an empty
  // address is "set"; its download then fails with the client's own text).
  if (m->single_target) {
    fuzz::require(static_cast<bool>(t) && t->url == m->single_target->url &&
                      t->signature == m->single_target->signature,
                  "the single target is the one picked");
  }
  return 0;
}
