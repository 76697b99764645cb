#include "updater/install.h"

#include <optional>

#include "platform/platform.h"
#include "platform/shell-open.h"
#include "updater/installer-command.h"
#include "updater/package.h"

namespace hm::updater {

Result<void> install_update(AppHandle& app, std::string_view verified_bytes) {
  auto package = prepare_package(verified_bytes);
  if (!package) return package.take_error();
  // The system folder from the system itself: an elevated process takes no
  // program path from its environment.
  std::optional<std::string> system_folder;
  if (auto folder = platform::system_folder()) system_folder = platform::path_to_text(*folder);
  auto cmd = installer_command(package->kind, platform::path_to_text(package->path),
                               app.config().install_mode, app.launch_args(), system_folder);
  if (!cmd) return cmd.take_error();
  if (auto started = platform::shell_open(cmd->program, cmd->args); !started) return started.take_error();
  // The installer opens the package some time after it has started: until
  // this process has ended nobody may change it or its folder.
  package->held.hold_until_exit();
  // The installer replaces this executable: leave at once, without waiting
  // for it.
  app.request_exit(0);
  return {};
}

}  // namespace hm::updater
