// The launcher's process entry on Linux: the window's arguments, then the
// start-up every window shares.
#include <cstdlib>
#include <string>
#include <vector>

#include "shell/wkg-window.h"

int main(int argc, char** argv) {
  // "--automation" belongs to the shell (WebDriver); the page never sees it.
  bool automation = false;
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--automation") {
      automation = true;
    } else {
      args.emplace_back(argv[i]);
    }
  }

  if (!automation) {
    // Without automation nobody may reach the web view through WebKit's
    // inspector server; removed before any other thread exists.
    unsetenv("WEBKIT_INSPECTOR_SERVER");
    unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");
  }

  // Only the Windows window waits for the copy a restart replaces; the
  // variable is not passed on (to the game).
  unsetenv(hm::kRestartedFromVariable);

  hm::shell::WkgWindow window(std::move(args), automation);
  hm::shell::start_launcher(window);
}
