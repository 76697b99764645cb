// The launcher's process entry: assembles the shell, builds the built-in
// configuration and hands the main thread to the window's event loop.
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/commands.h"
#include "host/config.h"
#include "shell/embedded.h"
#include "shell/wkg-shell.h"

namespace {

constexpr std::size_t kConfigStack = 8 * 1024 * 1024;

[[noreturn]] void fatal(const char* text) {
  std::fprintf(stderr, "%s\n", text);
  std::fflush(stderr);
  std::_Exit(101);
}

struct ConfigJob {
  hm::Result<hm::shell::ShellConfig> result = hm::err("not built");
};

// The configuration is built on a short-lived thread with a large stack, and
// the main thread waits for it at once.
hm::shell::ShellConfig config_on_large_stack() {
  ConfigJob job;
  pthread_attr_t attr;
  pthread_t thread;
  if (pthread_attr_init(&attr) != 0 || pthread_attr_setstacksize(&attr, kConfigStack) != 0 ||
      pthread_create(
          &thread, &attr,
          [](void* data) -> void* {
            static_cast<ConfigJob*>(data)->result = hm::shell::build_shell_config();
            return nullptr;
          },
          &job) != 0) {
    fatal("unable to create thread with 8MiB stack");
  }
  pthread_attr_destroy(&attr);
  pthread_join(thread, nullptr);
  if (!job.result) {
    std::fprintf(stderr, "error building the launcher configuration: %s\n", job.result.error().c_str());
    std::fflush(stderr);
    std::_Exit(101);
  }
  return std::move(job.result.value());
}

}  // namespace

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

  hm::shell::WebShell shell(std::move(args), automation);
  shell.add_service("process");
  shell.add_service("dialog", "dialogs");
  shell.add_service("shell", "link-opener");
  shell.set_setup([](hm::shell::WebShell& s) -> hm::Result<void> {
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
