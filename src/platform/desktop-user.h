#pragma once
// The desktop user: the account whose desktop shell runs, the player. An
// elevated launcher's page, storage and files belong to that account, and so
// does every link in its folders: an elevated launcher reaches them only as
// the player. One implementation per system: desktop-user-posix.cpp,
// desktop-user-win32.cpp.

#include <filesystem>
#include <system_error>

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

// Gives the desktop user modify rights (read, write, run, delete) on `folder`
// and, by inheritance, on everything in it; nothing above it changes. Only an
// elevated process on Windows does anything, and only while the desktop user
// cannot yet write there: a folder the player could already change may hold
// links the player put there, which the spreading of the rights must never
// meet. `folder` itself is not followed if it is a link or junction.
std::error_code grant_desktop_user_modify(const std::filesystem::path& folder);

// Whether an elevated process finds a desktop shell to act as (always true
// for an unelevated one and on other systems).
bool desktop_user_reachable();

inline constexpr const char* kNoDesktopUser =
    "This launcher runs as administrator, and no desktop shell is running to reach your own folders "
    "with your own rights. Start Harrowmere from your desktop.";

}  // namespace hm::platform
