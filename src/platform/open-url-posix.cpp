#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "platform/open-url.h"

namespace hm::platform {

namespace {

std::optional<std::string> find_on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return std::nullopt;
  std::string_view rest(path);
  while (true) {
    const auto colon = rest.find(':');
    std::string dir(rest.substr(0, colon));
    if (dir.empty()) dir = ".";
    std::string candidate = dir + "/" + name;
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

}  // namespace

Result<void> open_url(std::string_view url) {
  const auto opener = find_on_path("xdg-open");
  if (!opener) return err("Could not open the address: xdg-open was not found on PATH.");
  std::string arg(url);
  // Everything the child needs is prepared before fork: between fork and exec
  // only async-signal-safe calls are allowed in a threaded process.
  char* argv[] = {const_cast<char*>(opener->c_str()), arg.data(), nullptr};
  const pid_t child = ::fork();
  if (child < 0) return err("Could not open the address: " + std::string(std::strerror(errno)));
  if (child == 0) {
    // Double fork: the opener is re-parented to init, so nobody has to reap it.
    ::setsid();
    const pid_t grandchild = ::fork();
    if (grandchild == 0) {
      ::execv(argv[0], argv);
      ::_exit(127);
    }
    ::_exit(grandchild < 0 ? 1 : 0);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return err("Could not open the address: xdg-open could not be started.");
  return {};
}

}  // namespace hm::platform
