#include "game/install-pinning.h"

#include "game/install-locations.h"
#include "game/install-prepare.h"
#include "platform/platform.h"

namespace hm {

namespace {

constexpr const char* kManifestPath = "/downloads/game/manifest.json";

std::string without_trailing_slashes(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

constexpr const char* kRunsAsAdministrator = "This launcher runs as administrator. ";

}  // namespace

std::string configured_manifest_url(const LauncherConfig& config) {
  return without_trailing_slashes(config.content_base_url) + kManifestPath;
}

Result<void> check_pinned_install(const LauncherConfig& config, const InstallGameArgs& args) {
  const std::string base = without_trailing_slashes(config.content_base_url);
  if (base.empty()) {
    return err(std::string(kRunsAsAdministrator) +
               "It installs the game only from its own content server, and this build names none.");
  }
  const std::string manifest = base + kManifestPath;
  if (args.manifest_url != manifest) {
    return err(std::string(kRunsAsAdministrator) +
               "It installs the game only from its own content server, and refused this game manifest:\n  " +
               args.manifest_url + "\n\nIts own game manifest is:\n  " + manifest);
  }
  if (without_trailing_slashes(args.cdn_base_url) != base) {
    return err(std::string(kRunsAsAdministrator) +
               "It downloads the game only from its own content server, and refused this one:\n  " +
               args.cdn_base_url + "\n\nIts own content server is:\n  " + base);
  }
  if (!args.install_root) return {};
  const fs::path asked = platform::path_from_text(*args.install_root);
  std::string offered;
  for (auto root : {default_install_root(), user_install_root()}) {
    if (!root) continue;
    if (asked == *root) return {};
    offered += "\n  " + platform::path_to_text(*root);
  }
  return err(std::string(kRunsAsAdministrator) +
             "It installs the game only into the folders it offers, and refused this one:\n  " +
             *args.install_root + "\n\nIt offers:" + offered);
}

}  // namespace hm
