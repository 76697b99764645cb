/*
 * Works out the free room an install needs by running new and present file sizes, in list order,
 * through one accumulator that keeps the highest net growth.
 */
#include "game/install-space.h"

#include <algorithm>
#include <limits>

#include "game/install-rules.h"
#include "platform/platform.h"

namespace hm {

void GrowthPeak::add(const FileReplacement& f) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  grown_ = f.new_size > kMax - grown_ ? kMax : grown_ + f.new_size;
  shrunk_ = f.old_size > kMax - shrunk_ ? kMax : shrunk_ + f.old_size;
  // The test keeps the unsigned subtraction from wrapping. New 10 over old 4, then new 2 over old
  // 9, gives growth 6, then -1: the peak stays 6.
  if (grown_ > shrunk_) peak_ = std::max(peak_, grown_ - shrunk_);
}

std::uint64_t peak_growth(std::span<const FileReplacement> files) {
  GrowthPeak peak;
  for (const FileReplacement& f : files) peak.add(f);
  return peak.peak();
}

std::uint64_t bytes_needed(const std::filesystem::path& root, const GameManifestFiles& files) {
  // Each place is made, looked at and dropped in turn: nothing here grows
  // with the file count.
  GrowthPeak peak;
  for (const GameManifestEntry& entry : files) {
    std::uint64_t old_size = 0;
    if (auto place = confined_path(root, entry.path)) {
      const platform::FileStatus st = platform::file_status(*place);
      // Whatever is not a plain file frees nothing.
      if (st.kind == platform::FileKind::File) old_size = st.size;
    }
    peak.add({entry.size, old_size});
  }
  return peak.peak();
}

}  // namespace hm
