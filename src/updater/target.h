#pragma once
// What this build is, as update manifests name it.
#include <string>
#include <vector>

namespace hm::updater {

struct BuildTarget {
  std::string os;           // "windows", "linux"
  std::string arch;         // "x86_64", "aarch64", …
  std::string bundle_type;  // the installer kind this build ships as, or "unknown"
};

BuildTarget this_target();

// Manifest keys to look for, best first: "{os}-{arch}-{bundle}" (when the
// kind is known) and "{os}-{arch}".
std::vector<std::string> target_keys(const BuildTarget& t);

}  // namespace hm::updater
