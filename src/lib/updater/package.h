#pragma once
// Turns a verified update file into an installer on disk.
#include <filesystem>
#include <string_view>

#include "installer-command.h"
#include "result.h"

namespace hm::updater {

struct PreparedPackage {
  PackageKind kind;
  std::filesystem::path path;  // inside a fresh temporary folder
};

// Decides the file's kind by its first bytes (zip, MSI compound file, Windows
// executable) and writes the installer into a fresh temporary folder; a zip
// is unpacked there and its first ".msi" or ".exe" file is the installer.
Result<PreparedPackage> prepare_package(std::string_view bytes);

}  // namespace hm::updater
