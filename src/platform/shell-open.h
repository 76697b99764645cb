#pragma once
// Starts a program the way the desktop shell's "open" action does, with a
// normal window, and does not wait for it. One implementation per system:
// shell-open-win32.cpp (ShellExecuteW) and shell-open-posix.cpp.
#include <string>
#include <vector>

#include "base/result.h"

namespace hm::platform {

// `program`: a path, or a bare name looked up on the search path.
// `args`: command-line tokens already quoted for the program; Windows joins
// them with single spaces, elsewhere each one is passed as one argument.
// Fails with the system's text when the program cannot be started.
Result<void> shell_open(const std::string& program, const std::vector<std::string>& args);

}  // namespace hm::platform
