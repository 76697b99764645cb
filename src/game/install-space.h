#pragma once
// The room a download of game files needs on the install volume, checked
// before the first file is opened.
#include <cstdint>
#include <filesystem>
#include <span>

#include "base/result.h"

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

// The declared sizes against the files now at `root`/`relative`: what an
// install of those entries in that order needs free on the root's volume.
struct PlannedFile {
  std::filesystem::path relative;  // empty: a path the install refuses anyway
  std::uint64_t size = 0;
};
std::uint64_t bytes_needed(const std::filesystem::path& root, std::span<const PlannedFile> files);

}  // namespace hm
