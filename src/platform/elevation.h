#pragma once
// Whether this process runs with administrator rights. The launcher trusts
// less of what the player's own account can change when it does. One
// implementation per system: elevation-posix.cpp, elevation-win32.cpp.
#include <optional>

namespace hm::platform {

// Windows: the process token is elevated (TokenElevation). Elsewhere false:
// the launcher never raises its rights there.
bool process_elevated();

// For tests that play the unelevated (or elevated) road in a process whose
// token says otherwise: replaces the answer of process_elevated() for this
// process (nullopt: the token's answer again). The launcher never calls it.
void override_process_elevated(std::optional<bool> elevated);

}  // namespace hm::platform
