// The configuration of the launcher in the whole-update and window install
// tests: the build's own, except the content server, the update channel, its
// key and the loopback server's test authority, which the test names in its
// environment (the server's port is
// known only when it runs; Wine's certificate store answers the machine's
// root store from the build machine's files, so the authority cannot be
// trusted there).
// Linked in place of src/host/config.cpp into hm-e2e-launcher only; no
// package a player gets holds that executable.
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "build-config.h"
#include "host/config.h"

namespace hm {

LauncherConfig builtin_config() {
  LauncherConfig c;
  c.version = HM_VERSION;
  c.identifier = HM_IDENTIFIER;
  c.install_mode = HM_INSTALL_MODE;
  c.content_base_url = HM_CONTENT_BASE_URL;
  if (const char* content = std::getenv("HM_E2E_CONTENT_BASE_URL")) c.content_base_url = content;
  if (const char* endpoint = std::getenv("HM_E2E_UPDATER_ENDPOINT")) c.updater_endpoint = endpoint;
  if (const char* key = std::getenv("HM_E2E_UPDATER_PUBKEY")) c.updater_pubkey = key;
  if (const char* ca = std::getenv("HM_E2E_EXTRA_CA_FILE")) {
    std::ifstream pem(ca, std::ios::binary);
    c.extra_ca_pem.assign(std::istreambuf_iterator<char>(pem), std::istreambuf_iterator<char>());
  }
  return c;
}

}  // namespace hm
