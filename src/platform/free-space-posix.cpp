/*
 * Measures free space with statvfs, climbing to the parent folder whenever the call fails.
 */
#include <sys/statvfs.h>

#include "platform/free-space.h"

namespace hm::platform {

namespace fs = std::filesystem;

std::optional<std::uint64_t> free_space(const fs::path& p) {
  fs::path at = p.empty() ? fs::path(".") : p;
  for (;;) {
    struct statvfs st {};
    // f_bavail leaves out blocks reserved for root; it counts units of f_frsize.
    if (::statvfs(at.c_str(), &st) == 0) return static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
    if (!at.has_relative_path() || at.parent_path() == at) return std::nullopt;
    at = at.parent_path();
  }
}

}  // namespace hm::platform
