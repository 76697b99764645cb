#pragma once
// The operating system as the core sees it. One implementation per system:
// platform-posix.cpp and platform-win32.cpp; CMake compiles exactly one.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "base/result.h"

namespace hm::platform {

namespace fs = std::filesystem;

// The per-user local application data folder: Windows FOLDERID_LocalAppData;
// elsewhere $XDG_DATA_HOME, else $HOME/.local/share (absolute paths only).
std::optional<fs::path> local_app_data();

// An environment variable, only when it is set and valid Unicode.
std::optional<std::string> env_var(std::string_view name);

// Path to UTF-8 text, lossily (what cannot be represented becomes U+FFFD),
// with the system's own separators.
std::string path_to_text(const fs::path& p);
// UTF-8 text to a path, unchanged otherwise.
fs::path path_from_text(std::string_view text);

// The system's description of an error, as shown to the player.
std::string error_text(const std::error_code& ec);

struct ProcessSpec {
  fs::path program;  // a bare name is looked up on the search path
  std::vector<std::string> args;
  std::optional<fs::path> working_dir;
  std::optional<std::pair<std::string, std::string>> extra_env;  // added to our own
  bool no_window = false;                                        // Windows CREATE_NO_WINDOW
  // Windows: started as a child of the desktop shell's process, with its
  // (the player's ordinary, unelevated) rights rather than ours; our
  // standard handles are not passed on. Refused when no desktop shell runs.
  // Other systems start it as usual.
  bool as_desktop_user = false;
};

// Starts a process that inherits our standard handles and is not waited for.
// The error is the system's text, or kNoDesktopShell.
Result<void> start_process(const ProcessSpec& process);

inline constexpr const char* kNoDesktopShell =
    "no desktop shell is running to start it with the player's own rights, and the launcher does not "
    "start it as administrator";

// The running executable.
Result<fs::path> current_exe();

// The system's own program folder (Windows GetSystemDirectoryW); none on
// other systems.
std::optional<fs::path> system_folder();

// The machine's program folder as the system knows it (Windows known folder
// FOLDERID_ProgramFiles), whatever the environment says; none on other
// systems.
std::optional<fs::path> program_files_folder();

// Reads a whole file. On Windows it is opened sharing reading, writing and
// deletion, so that a reader never stands in the way of an atomic replace.
// A folder is an error. The error is the system's text.
Result<std::string> read_file(const fs::path& p);

// Creates `p`, which must not exist yet, writes `bytes`, flushes them to the
// disk and closes it, checking every step. `owner_only`: readable and
// writable by the owner only from the moment it exists (POSIX 0600; Windows a
// protected descriptor that lets in only the user, SYSTEM and Administrators).
std::error_code write_new_file(const fs::path& p, std::string_view bytes, bool owner_only);

// Replaces `target` with `source` in one step (rename over an existing file).
// On Windows a sharing violation (a reader that did not share deletion) is
// retried for about a second.
std::error_code replace_file(const fs::path& source, const fs::path& target);

std::error_code remove_file(const fs::path& p);

// Creates a folder and its missing parents (an existing folder is fine, a
// file in the way is an error). `owner_only`: the folders it creates are
// private to their owner from the start (POSIX 0700), and so is `p` itself
// when it already exists.
std::error_code create_folders(const fs::path& p, bool owner_only = false);

enum class FileKind { None, File, Folder, Other };
struct FileStatus {
  FileKind kind = FileKind::None;  // None: its metadata cannot be read
  std::uintmax_t size = 0;         // of a file
};
// What a path names, following links.
FileStatus file_status(const fs::path& p);

// The names of the entries of a folder ("." and ".." left out).
Result<std::vector<fs::path>> list_folder(const fs::path& folder);

// This process's id, and whether a process with the given id is running.
unsigned long current_process_id();
bool process_running(unsigned long id);

// Whether another process runs a program that lies in `folder` or below it,
// both with links (and junctions) followed and names compared as the system
// compares them; processes whose program cannot be read are not counted.
bool program_running_within(const fs::path& folder);

}  // namespace hm::platform
