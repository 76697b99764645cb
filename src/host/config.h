#pragma once
// The launcher's fixed configuration. The built-in values come from the build
// (see build-config.h.in); only the headless harness may override some of them.
#include <chrono>
#include <string>

namespace hm {

struct LauncherConfig {
  std::string product_name = "Harrowmere";
  std::string version;     // the launcher's own version, for the updater
  std::string identifier;  // "com.harrowmere.launcher"
  // The content server the page installs from (no trailing slash). An
  // elevated launcher installs from nowhere else.
  std::string content_base_url;
  std::string updater_endpoint;  // https://…/downloads/launcher/updates/latest.json
  std::string updater_pubkey;    // Base64 of the minisign public key text
  // Base64 of the minisign public key text that game manifests are signed
  // with; empty: game manifests are read unsigned.
  std::string game_pubkey;
  std::string install_mode = "passive";
  // More certificate authorities to trust (PEM text): the demo build's, built
  // in, or the harness's.
  std::string extra_ca_pem;
  // An update transfer that receives nothing for this long ends (tests shorten it).
  std::chrono::milliseconds transfer_stall_limit{std::chrono::seconds(60)};
};

// The configuration built into this executable.
LauncherConfig builtin_config();

}  // namespace hm
