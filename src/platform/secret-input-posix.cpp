#include <sys/prctl.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>

#include "platform/secret-input.h"

namespace hm::platform {

void disable_core_dumps() {
  const rlimit none{0, 0};
  ::setrlimit(RLIMIT_CORE, &none);
  // Also keeps other processes of the same user from reading this one's memory.
  ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

std::string read_secret_line(std::string_view prompt) {
  // Echo goes off before the prompt shows, and nothing typed is discarded:
  // an answer typed (or pasted) as soon as the prompt appears is read.
  termios saved{};
  const bool terminal = ::isatty(STDIN_FILENO) && ::tcgetattr(STDIN_FILENO, &saved) == 0;
  if (terminal) {
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;
    ::tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
  }
  std::fwrite(prompt.data(), 1, prompt.size(), stderr);
  std::fflush(stderr);
  // Read byte by byte into room made beforehand: no buffer of the standard
  // streams, and no reallocation, leaves a copy behind.
  std::string line;
  line.reserve(4096);
  char c = 0;
  while (::read(STDIN_FILENO, &c, 1) == 1 && c != '\n') {
    if (line.size() < line.capacity()) line.push_back(c);
  }
  c = 0;
  if (terminal) ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace hm::platform
