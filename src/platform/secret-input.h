#pragma once
// Keeping a secret out of sight while a tool asks for it and holds it.
#include <string>
#include <string_view>

namespace hm::platform {

// No core dump for this process: a crash leaves no copy of a secret on disk.
void disable_core_dumps();

// Shows `prompt` on standard error and reads one line from standard input,
// without its line break. On a terminal the typed text is not echoed. The
// caller wipes the answer once it is used.
std::string read_secret_line(std::string_view prompt);

}  // namespace hm::platform
