#include "install.h"

#include "installer-command.h"
#include "package.h"
#include "platform.h"
#include "shell-open.h"

namespace hm::updater {

Result<void> install_update(AppHandle& app, std::string_view verified_bytes) {
  auto package = prepare_package(verified_bytes);
  if (!package) return package.take_error();
  auto cmd = installer_command(package->kind, platform::path_to_text(package->path),
                               app.config().install_mode, app.launch_args(), platform::env_var("SYSTEMROOT"));
  if (!cmd) return cmd.take_error();
  if (auto started = platform::shell_open(cmd->program, cmd->args); !started) return started.take_error();
  // The installer replaces this executable: leave at once, without waiting for it.
  app.request_exit(0);
  return {};
}

}  // namespace hm::updater
