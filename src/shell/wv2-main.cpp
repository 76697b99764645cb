// The launcher's process entry on Windows, a windowed program (no console):
// the window's arguments, then the start-up every window shares.
#include <windows.h>
// shellapi.h needs the types of windows.h.
#include <shellapi.h>

#include <string>
#include <vector>

#include "base/utf16.h"
#include "shell/wv2-window.h"

namespace {

// The arguments after the program path, as UTF-8.
std::vector<std::string> launch_args() {
  std::vector<std::string> args;
  int count = 0;
  LPWSTR* argv = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (argv == nullptr) return args;
  for (int i = 1; i < count; ++i) args.push_back(hm::utf16::narrow_lossy(argv[i]));
  ::LocalFree(argv);
  return args;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  // Libraries loaded later by name come from the system folder only, never
  // from the executable's folder or the current one, which the player's
  // account may be able to write.
  ::SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
  hm::shell::Wv2Window window(launch_args());
  hm::shell::start_launcher(window);
}
