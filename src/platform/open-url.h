#pragma once
// Opens an address in the player's default browser (or mail or phone program).
// The caller has already decided that the address may be opened.
#include <string_view>

#include "base/result.h"

namespace hm::platform {

// Linux: runs `xdg-open` found on PATH, not waited for. Windows: ShellExecuteExW
// with the "open" verb. Fails with a text for the player.
Result<void> open_url(std::string_view url);

}  // namespace hm::platform
