#include <windows.h>

#include <cstdio>

#include "platform/secret-input.h"

namespace hm::platform {

// Windows writes no core file of its own accord.
void disable_core_dumps() {}

std::string read_secret_line(std::string_view prompt) {
  HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
  DWORD saved = 0;
  const bool console = ::GetConsoleMode(in, &saved) != 0;
  if (console) ::SetConsoleMode(in, saved & ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
  std::fwrite(prompt.data(), 1, prompt.size(), stderr);
  std::fflush(stderr);
  std::string line;
  line.reserve(4096);
  char c = 0;
  DWORD got = 0;
  while (::ReadFile(in, &c, 1, &got, nullptr) && got == 1 && c != '\n') {
    if (line.size() < line.capacity()) line.push_back(c);
  }
  c = 0;
  if (console) {
    ::SetConsoleMode(in, saved);
    std::fputc('\n', stderr);
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace hm::platform
