#include "shell/shell-config.h"

#include "shell/embedded.h"

namespace hm::shell {

Result<ShellConfig> build_shell_config() {
  ShellConfig c;
  c.launcher = builtin_config();
  c.window.developer_tools = HM_DEVELOPER_TOOLS != 0;
  if (find_page_file(c.window.entry) == nullptr) return err("the embedded page has no " + c.window.entry);
  if (c.launcher.version.empty() || c.launcher.identifier.empty()) {
    return err("the launcher's identity is incomplete");
  }
  return c;
}

Result<void> check_updater_settings(const LauncherConfig& c) {
  if (c.updater_endpoint.empty()) return err("the updater has no endpoint configured");
  if (c.install_mode != "passive" && c.install_mode != "quiet" && c.install_mode != "basicUi") {
    return err("unknown updater install mode `" + c.install_mode + "`");
  }
  return {};
}

}  // namespace hm::shell
