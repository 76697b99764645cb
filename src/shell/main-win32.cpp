// The launcher's process entry on Windows: assembles the shell, builds the
// built-in configuration and hands the main thread to the window's message
// loop. A windowed program: no console.
#include <windows.h>
// shellapi.h needs the types of windows.h.
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/commands.h"
#include "base/utf16.h"
#include "host/config.h"
#include "shell/embedded.h"
#include "shell/wv2-dialogs.h"
#include "shell/wv2-shell.h"

namespace {

constexpr SIZE_T kConfigStack = 8 * 1024 * 1024;

struct ConfigJob {
  hm::Result<hm::shell::ShellConfig> result = hm::err("not built");
};

// The configuration is built on a short-lived thread with a large stack, and
// the main thread waits for it at once.
hm::shell::ShellConfig config_on_large_stack() {
  ConfigJob job;
  HANDLE thread = ::CreateThread(
      nullptr, kConfigStack,
      [](void* data) -> DWORD {
        static_cast<ConfigJob*>(data)->result = hm::shell::build_shell_config();
        return 0;
      },
      &job, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (thread == nullptr) hm::shell::fatal_exit("unable to create thread with 8MiB stack", 101);
  ::WaitForSingleObject(thread, INFINITE);
  ::CloseHandle(thread);
  if (!job.result) {
    hm::shell::fatal_exit("error building the launcher configuration: " + job.result.error(), 101);
  }
  return std::move(job.result.value());
}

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
  hm::shell::WebViewShell shell(launch_args());
  shell.add_service("process");
  shell.add_service("dialog", "dialogs");
  shell.add_service("shell", "link-opener");
  shell.set_setup([](hm::shell::WebViewShell& s) -> hm::Result<void> {
    if (auto checked = hm::shell::check_updater_settings(s.config()); !checked) return checked;
    s.add_service("updater");
    return {};
  });
  shell.set_command_handler(hm::dispatch);

  const int code = shell.run(config_on_large_stack());
  // Background tasks may still run (a download); they must not hold up the end.
  std::fflush(nullptr);
  std::_Exit(code);
}
