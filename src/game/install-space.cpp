#include "game/install-space.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "platform/platform.h"

namespace hm {

std::uint64_t peak_growth(std::span<const FileReplacement> files) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  // Growth so far may go below zero (smaller new copies): kept as a signed
  // figure in two halves, saturating at the top.
  std::uint64_t grown = 0;
  std::uint64_t shrunk = 0;
  std::uint64_t peak = 0;
  for (const FileReplacement& f : files) {
    grown = f.new_size > kMax - grown ? kMax : grown + f.new_size;
    shrunk = f.old_size > kMax - shrunk ? kMax : shrunk + f.old_size;
    if (grown > shrunk) peak = std::max(peak, grown - shrunk);
  }
  return peak;
}

std::uint64_t bytes_needed(const std::filesystem::path& root, std::span<const PlannedFile> files) {
  std::vector<FileReplacement> plan;
  plan.reserve(files.size());
  for (const PlannedFile& f : files) {
    std::uint64_t old_size = 0;
    if (!f.relative.empty()) {
      const platform::FileStatus st = platform::file_status(root / f.relative);
      if (st.kind == platform::FileKind::File) old_size = st.size;
    }
    plan.push_back({f.size, old_size});
  }
  return peak_growth(plan);
}

}  // namespace hm
