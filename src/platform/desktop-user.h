#pragma once
// The desktop user: the account whose desktop shell runs, the player. An
// elevated launcher's page, storage and files belong to that account, and so
// does every link in its folders: an elevated launcher reaches them only as
// the player. One implementation per system: desktop-user-posix.cpp,
// desktop-user-win32.cpp.

namespace hm::platform {

// While it lives, the calling thread acts as the desktop user. On Windows, in
// an elevated process, the thread impersonates the desktop shell's token;
// anywhere else nothing changes. Scopes nest on a thread.
class AsDesktopUser {
 public:
  AsDesktopUser();
  ~AsDesktopUser();
  AsDesktopUser(const AsDesktopUser&) = delete;
  AsDesktopUser& operator=(const AsDesktopUser&) = delete;

  // False in an elevated process with no desktop shell to act as: the thread
  // is still itself, and what it was to do must not be done.
  bool ok() const { return state_ != State::failed; }

 private:
  enum class State { unchanged, impersonating, failed };
  State state_ = State::unchanged;
};

// Whether an elevated process finds a desktop shell to act as (always true
// for an unelevated one and on other systems).
bool desktop_user_reachable();

inline constexpr const char* kNoDesktopUser =
    "This launcher runs as administrator, and no desktop shell is running to reach your own folders "
    "with your own rights. Start Harrowmere from your desktop.";

}  // namespace hm::platform
