#include "updater/installer-command.h"
#include "updater/text.h"

namespace hm::updater {

std::string quote_windows_arg(std::string_view arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos) return std::string(arg);
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out.push_back(c);
  }
  out.append(backslashes * 2, '\\');  // they stand before the closing quote
  out.push_back('"');
  return out;
}

namespace {

// A property value for msiexec: in double quotes, inner quotes doubled.
std::string msi_property(std::string_view name, std::string_view value) {
  std::string out(name);
  out += "=\"";
  for (char c : value) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  return out + "\"";
}

std::string joined_quoted(const std::vector<std::string>& args) {
  std::string out;
  for (const auto& a : args) {
    if (!out.empty()) out.push_back(' ');
    out += quote_windows_arg(a);
  }
  return out;
}

}  // namespace

Result<InstallerCommand> installer_command(PackageKind kind, std::string_view package_path,
                                           std::string_view install_mode,
                                           const std::vector<std::string>& launch_args,
                                           const std::optional<std::string>& system_folder) {
  struct Switches {
    std::string_view mode;
    std::vector<std::string> msi;
    std::vector<std::string> exe;
  };
  static const Switches kModes[] = {
      {"passive", {"/passive"}, {"/P", "/R"}},
      {"quiet", {"/quiet"}, {"/S", "/R"}},
      {"basicUi", {"/qb+"}, {}},
  };
  const Switches* mode = nullptr;
  for (const auto& m : kModes) {
    if (m.mode == install_mode) mode = &m;
  }
  if (!mode) return err(cat("Unknown installer mode `", install_mode, "` in the updater configuration"));

  InstallerCommand cmd;
  if (kind == PackageKind::Msi) {
    cmd.program = system_folder && !system_folder->empty() ? *system_folder + "\\msiexec.exe" : "msiexec.exe";
    cmd.args = {"/i", quote_windows_arg(package_path)};
    cmd.args.insert(cmd.args.end(), mode->msi.begin(), mode->msi.end());
    cmd.args.push_back("/promptrestart");
    cmd.args.push_back("AUTOLAUNCHAPP=True");
    cmd.args.push_back(msi_property("LAUNCHAPPARGS", joined_quoted(launch_args)));
  } else {
    cmd.program = std::string(package_path);
    cmd.args = mode->exe;
    cmd.args.push_back("/UPDATE");
    cmd.args.push_back("/ARGS");
    for (const auto& a : launch_args) cmd.args.push_back(quote_windows_arg(a));
  }
  return cmd;
}

}  // namespace hm::updater
