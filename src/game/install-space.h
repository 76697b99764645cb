#pragma once
// The room a download of game files needs on the install volume, checked
// before the first file is opened.
#include <cstdint>
#include <filesystem>
#include <span>

#include "base/result.h"
#include "game/manifest-file-list.h"

namespace hm {

// One file of a download: its declared size and the size of the copy it
// replaces (0 when there is none).
struct FileReplacement {
  std::uint64_t new_size = 0;
  std::uint64_t old_size = 0;
};

// The most the files take beyond what their earlier copies took, at any
// moment while they are replaced one by one in this order (each copy is
// truncated just before its new bytes arrive).
std::uint64_t peak_growth(std::span<const FileReplacement> files);

// The same, taking the files one at a time.
class GrowthPeak {
 public:
  void add(const FileReplacement& f);
  std::uint64_t peak() const { return peak_; }

 private:
  // Growth so far may go below zero (smaller new copies): kept as a signed
  // figure in two halves, saturating at the top.
  std::uint64_t grown_ = 0;
  std::uint64_t shrunk_ = 0;
  std::uint64_t peak_ = 0;
};

// The declared sizes against the files now at their places below `root`: what
// an install of the manifest's entries in that order needs free on the root's
// volume. A path the install refuses anyway counts as a new file.
std::uint64_t bytes_needed(const std::filesystem::path& root, const GameManifestFiles& files);

}  // namespace hm
