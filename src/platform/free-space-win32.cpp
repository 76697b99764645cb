#include <windows.h>

#include "platform/free-space.h"

namespace hm::platform {

namespace fs = std::filesystem;

std::optional<std::uint64_t> free_space(const fs::path& p) {
  fs::path at = p.empty() ? fs::path(L".") : p;
  for (;;) {
    // The bytes this account may use, which a quota can hold below the volume's.
    ULARGE_INTEGER available{};
    if (::GetDiskFreeSpaceExW(at.c_str(), &available, nullptr, nullptr)) return available.QuadPart;
    if (!at.has_relative_path() || at.parent_path() == at) return std::nullopt;
    at = at.parent_path();
  }
}

}  // namespace hm::platform
