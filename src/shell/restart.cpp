/*
 * Launches the current executable again with the caller's arguments and passes the replaced
 * processes to it in an environment variable, leaving the argument list unchanged.
 */
#include "shell/restart.h"

#include "host/app-handle.h"
#include "platform/platform.h"

namespace hm::shell {

Result<void> start_own_copy(const std::vector<std::string>& args, const std::string& replaced) {
  auto exe = platform::current_exe();
  if (!exe) return err(exe.error());
  platform::ProcessSpec process;
  process.program = *exe;
  process.args = args;
  process.extra_env = {{kRestartedFromVariable, replaced}};
  return platform::start_process(process);
}

}  // namespace hm::shell
