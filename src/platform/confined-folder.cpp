#include "platform/confined-folder.h"

#include "platform/platform.h"

namespace hm::platform {

std::string error_text(const ConfinedError& failed) {
  return failed.link.empty() ? error_text(failed.ec) : link_refused_text(failed.link);
}

std::string link_refused_text(const std::filesystem::path& link) {
  return "Refusing to install through a link inside the game install folder:\n  " + path_to_text(link) +
         "\n\nRemove the link or choose another folder.";
}

}  // namespace hm::platform
