/*
 * Copies the build's HM_ macros into a fresh LauncherConfig; product_name and transfer_stall_limit
 * are not assigned here and keep the struct's defaults.
 */
#include "host/config.h"

#include "build-config.h"

namespace hm {

LauncherConfig builtin_config() {
  LauncherConfig c;
  c.version = HM_VERSION;
  c.identifier = HM_IDENTIFIER;
  c.content_base_url = HM_CONTENT_BASE_URL;
  c.updater_endpoint = HM_UPDATER_ENDPOINT;
  c.updater_pubkey = HM_UPDATER_PUBKEY;
  c.game_pubkey = HM_GAME_PUBKEY;
  c.install_mode = HM_INSTALL_MODE;
  c.extra_ca_pem = HM_EXTRA_CA_PEM;
  return c;
}

}  // namespace hm
