/*
 * Turns a relative path into checked components and hands them to descend, which walks them below
 * the open folder. parts_of runs first, so a closed folder or an unusable path fails before the
 * walk starts. Failures travel as ConfinedError until error_text words them for the player, a
 * refused link before a system code.
 */
#include "platform/confined-folder.h"

#include "platform/platform.h"

namespace hm::platform {

namespace fs = std::filesystem;

// "a/./b/" gives a and b, while "a/../b" is refused even though it would stay inside. On false,
// `out` may already hold the parts before the refused one.
bool ConfinedFolder::components(const fs::path& relative, std::vector<fs::path>& out) {
  if (relative.has_root_path() || relative.has_root_name()) return false;
  for (const fs::path& part : relative) {
    if (part.empty() || part == ".") continue;
    if (part == "..") return false;
    out.push_back(part);
  }
  return !out.empty();
}

// Held a, b, c against parts a, b, d with a count of 3 gives 2: only d is walked anew.
std::size_t ConfinedFolder::held_prefix(const std::vector<fs::path>& held, const std::vector<fs::path>& parts,
                                        std::size_t count) {
  std::size_t same = 0;
  while (same < count && same < held.size() && held[same] == parts[same]) ++same;
  return same;
}

fs::path ConfinedFolder::path_to(const std::vector<fs::path>& parts, std::size_t count) const {
  fs::path where = path_;
  for (std::size_t k = 0; k < count; ++k) where /= parts[k];
  return where;
}

ConfinedError ConfinedFolder::parts_of(const fs::path& relative, std::vector<fs::path>& parts) const {
  if (handle_ == kNoHandle) return {not_open_error(), {}};
  if (!components(relative, parts)) return {no_place_error(), {}};
  return {};
}

Result<void> ConfinedFolder::create_folders(const fs::path& relative) {
  std::vector<fs::path> parts;
  NativeHandle dir;
  auto failed = parts_of(relative, parts);
  if (!failed) failed = descend(parts, parts.size(), true, dir);
  if (failed) return err(error_text(failed));
  return {};
}

ConfinedError ConfinedFolder::reach_parent(const fs::path& relative, NativeHandle& dir, fs::path& name) {
  std::vector<fs::path> parts;
  if (auto failed = parts_of(relative, parts)) return failed;
  // parts_of fails on an empty list, so a last part exists here.
  name = parts.back();
  return descend(parts, parts.size() - 1, false, dir);
}

std::string error_text(const ConfinedError& failed) {
  return failed.link.empty() ? error_text(failed.ec) : link_refused_text(failed.link);
}

std::string link_refused_text(const std::filesystem::path& link) {
  return "Refusing to install through a link inside the game install folder:\n  " + path_to_text(link) +
         "\n\nRemove the link or choose another folder.";
}

}  // namespace hm::platform
