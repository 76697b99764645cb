#include "platform/desktop-user.h"

namespace hm::platform {

// The launcher never runs with more rights than its user here.
AsDesktopUser::AsDesktopUser() = default;
AsDesktopUser::~AsDesktopUser() = default;

bool desktop_user_reachable() { return true; }

std::error_code grant_desktop_user_modify(const std::filesystem::path&) { return {}; }

}  // namespace hm::platform
