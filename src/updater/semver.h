#pragma once
// Semantic Versioning 2.0.0: parsing and precedence.
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace hm::updater {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre;  // pre-release identifiers; empty for a release
  std::string build;             // build metadata; takes no part in precedence
};

// Parses a strict SemVer text (no leading "v", no leading zeros in numbers).
Result<SemVer> parse_semver(std::string_view text);

// Precedence: numbers numerically, a release above its pre-releases,
// pre-release identifiers left to right (numeric below alphanumeric).
std::strong_ordering compare(const SemVer& a, const SemVer& b);

}  // namespace hm::updater
