#include "updater/target.h"

namespace hm::updater {

BuildTarget this_target() {
  BuildTarget t;
#if defined(_WIN32)
  t.os = "windows";
  t.bundle_type = "msi";  // the Windows launcher ships as an MSI package
#elif defined(__APPLE__)
  t.os = "darwin";
  t.bundle_type = "unknown";
#else
  t.os = "linux";
  t.bundle_type = "unknown";
#endif
#if defined(__x86_64__) || defined(_M_X64)
  t.arch = "x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
  t.arch = "aarch64";
#elif defined(__i386__) || defined(_M_IX86)
  t.arch = "i686";
#else
  t.arch = "unknown";
#endif
  return t;
}

std::vector<std::string> target_keys(const BuildTarget& t) {
  std::vector<std::string> keys;
  const std::string base = t.os + "-" + t.arch;
  if (t.bundle_type != "unknown") keys.push_back(base + "-" + t.bundle_type);
  keys.push_back(base);
  return keys;
}

}  // namespace hm::updater
