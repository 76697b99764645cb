#pragma once
// What an elevated launcher accepts of an install request. Its page runs in
// the player's own browser process, which any program of the player's account
// can drive: an elevated launcher installs only what its configuration names,
// from where it names it, into the folders the launcher itself offers.
#include "base/result.h"
#include "game/install-game.h"
#include "host/config.h"

namespace hm {

// The manifest address an elevated launcher installs from: the configured
// content server followed by "/downloads/game/manifest.json".
std::string configured_manifest_url(const LauncherConfig& config);

// Fails, with the player's text, when `args` asks for anything but the
// configured manifest and content server, or for a root other than the
// default install root or the user install root. Makes no request and
// creates nothing.
Result<void> check_pinned_install(const LauncherConfig& config, const InstallGameArgs& args);

}  // namespace hm
