#pragma once
// The command line that hands a verified update package to its installer.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace hm::updater {

enum class PackageKind { Msi, Exe };

struct InstallerCommand {
  std::string program;
  // Command-line tokens, each already quoted as the installer reads it; on
  // Windows they are joined with single spaces.
  std::vector<std::string> args;
};

// `install_mode`: "passive", "quiet" or "basicUi". `system_folder`: the
// system's own folder, which holds msiexec.exe (the plain name without it).
Result<InstallerCommand> installer_command(PackageKind kind, std::string_view package_path,
                                           std::string_view install_mode,
                                           const std::vector<std::string>& launch_args,
                                           const std::optional<std::string>& system_folder);

// Quotes one argument so that the usual Windows command-line parsing gives it back
// unchanged (quotes only when needed, backslashes doubled before a quote).
std::string quote_windows_arg(std::string_view arg);

}  // namespace hm::updater
