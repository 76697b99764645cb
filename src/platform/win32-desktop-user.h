#pragma once
// Shared by the Windows files of the platform layer: the desktop user's token
// and folders.
#include <windows.h>

#include <filesystem>
#include <optional>

namespace hm::platform {

// An impersonation token of the desktop shell's process (the player's), to be
// closed by the caller; null when no shell runs or its token cannot be read.
HANDLE desktop_user_token();

// The desktop user's LocalAppData, as the system names it for that account.
std::optional<std::filesystem::path> desktop_user_local_app_data();

}  // namespace hm::platform
