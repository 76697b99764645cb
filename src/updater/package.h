#pragma once
// Turns a verified update file into an installer on disk.
#include <filesystem>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/staging.h"
#include "updater/installer-command.h"
#include "updater/zip-archive.h"

namespace hm::updater {

struct PreparedPackage {
  PackageKind kind;
  std::filesystem::path path;  // inside a fresh staging folder
  // Keeps the installer from being changed until it has been started.
  platform::HeldFile held;
};

// How the launcher reads an update zip: each entry's place inside the staging
// folder, and the installer it runs (the first ".msi" or ".exe" entry, by
// central-directory order). Fails when an entry would leave the folder, two
// entries are one file on Windows (base/same-file.h), or there is no
// installer. The publishing tool holds packages to the same rule.
struct ZipPlan {
  std::vector<std::filesystem::path> paths;  // relative, one per entry
  std::size_t installer = 0;                 // index into the entries
  PackageKind kind = PackageKind::Msi;
};
Result<ZipPlan> plan_zip(const std::vector<ZipEntry>& entries);

// Decides the file's kind by its first bytes (zip, MSI compound file, Windows
// executable) and writes the installer into a fresh staging folder that only
// administrators may change; a zip is unpacked there and its first ".msi" or
// ".exe" file is the installer.
Result<PreparedPackage> prepare_package(std::string_view bytes);

// Removes the staging folders that earlier launchers' hand-overs left
// behind, trying again for about a minute while one is still in use: the
// installer that reads a package may still be finishing when the launcher it
// started comes up. Blocks; the window runs it on a thread of its own.
void remove_left_staging();

}  // namespace hm::updater
