#pragma once
// The operating system as the core sees it. One implementation per system:
// platform-posix.cpp and platform-win32.cpp; CMake compiles exactly one.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "result.h"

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
  bool no_window = false;                                          // Windows CREATE_NO_WINDOW
};

// Starts a process that inherits our standard handles and is not waited for.
// The error is the system's text.
Result<void> start_process(const ProcessSpec& process);

// The running executable.
Result<fs::path> current_exe();

// Replaces `target` with `source` in one step (rename over an existing file).
std::error_code replace_file(const fs::path& source, const fs::path& target);

// Restricts a file to its owner (POSIX 0600; nothing to do on Windows, where
// the per-user folder is already private).
void make_private(const fs::path& p);

}  // namespace hm::platform
