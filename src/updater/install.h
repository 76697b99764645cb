#pragma once
// Hands a verified update file to its installer and ends the launcher.
#include <string_view>

#include "base/result.h"
#include "host/app-handle.h"

namespace hm::updater {

// Writes the installer to a fresh staging folder, starts it with the
// configured install mode and the launcher's own arguments (so it can start
// the launcher again), then asks the application to exit with code 0. After
// success nothing more may be answered to the page.
Result<void> install_update(AppHandle& app, std::string_view verified_bytes);

}  // namespace hm::updater
