// The configuration of the launcher in the whole-update test: the build's
// own, except the update channel and its key, which the test names in its
// environment (its loopback server's port is known only when it runs).
// Linked in place of src/host/config.cpp into hm-e2e-launcher only; no
// package a player gets holds that executable.
#include <cstdlib>

#include "build-config.h"
#include "host/config.h"

namespace hm {

LauncherConfig builtin_config() {
  LauncherConfig c;
  c.version = HM_VERSION;
  c.identifier = HM_IDENTIFIER;
  c.install_mode = HM_INSTALL_MODE;
  if (const char* endpoint = std::getenv("HM_E2E_UPDATER_ENDPOINT")) c.updater_endpoint = endpoint;
  if (const char* key = std::getenv("HM_E2E_UPDATER_PUBKEY")) c.updater_pubkey = key;
  return c;
}

}  // namespace hm
