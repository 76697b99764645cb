#pragma once
// Whether a file-system error means the account may not write there (as
// opposed to a full disk, a folder in the way, or a broken device).
// One implementation per system: access-denied-posix.cpp, access-denied-win32.cpp.
#include <system_error>

namespace hm::platform {

bool is_access_denied(const std::error_code& ec);

}  // namespace hm::platform
