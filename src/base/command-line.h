#pragma once
// The command line the Windows C runtime splits back into an argument list.
// Plain text rules, so it is built and tested everywhere.
#include <string>
#include <vector>

namespace hm {

// The program in double quotes, then each argument quoted by the runtime's rules.
std::string windows_command_line(const std::string& program, const std::vector<std::string>& args);

}  // namespace hm
