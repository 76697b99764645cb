#pragma once
// Shared by the Windows files of the platform layer.
#include <windows.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace hm::platform {

// The extended-length form ("\\?\C:\...", "\\?\UNC\server\share\...") of an
// absolute path, made full first (".", ".." and "/" resolved, as the plain form
// would be read). Every file call takes it, so paths of 260 characters and
// more work without the system's long-path setting.
std::wstring extended_path(const std::filesystem::path& p);

// The user this thread acts as (the one it impersonates, else the process's)
// as a SID string ("S-1-5-21-..."), for security descriptors; empty when the
// token cannot be read.
std::wstring acting_user_sid();

inline std::error_code last_error() {
  return std::error_code(static_cast<int>(::GetLastError()), std::system_category());
}

}  // namespace hm::platform
