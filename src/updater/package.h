#pragma once
// Turns a verified update file into an installer on disk.
#include <filesystem>
#include <string_view>

#include "base/result.h"
#include "platform/staging.h"
#include "updater/installer-command.h"

namespace hm::updater {

struct PreparedPackage {
  PackageKind kind;
  std::filesystem::path path;  // inside a fresh staging folder
  // Keeps the installer from being changed until it has been started.
  platform::HeldFile held;
};

// Decides the file's kind by its first bytes (zip, MSI compound file, Windows
// executable) and writes the installer into a fresh staging folder that only
// administrators may change; a zip is unpacked there and its first ".msi" or
// ".exe" file is the installer.
Result<PreparedPackage> prepare_package(std::string_view bytes);

}  // namespace hm::updater
