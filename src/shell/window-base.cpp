#include "shell/window-base.h"

#include <cstdio>
#include <cstdlib>

#include "app/commands.h"
#include "host/thread-set.h"
#include "platform/large-stack.h"
#include "shell/restart.h"
#include "updater/package.h"

namespace hm::shell {

namespace {

// Building the configuration takes a deep stack.
constexpr std::size_t kConfigStack = 8 * 1024 * 1024;

ShellConfig config_on_large_stack() {
  Result<ShellConfig> built = err("not built");
  if (!platform::run_with_stack(kConfigStack, [&] { built = build_shell_config(); })) {
    fatal_exit("unable to create thread with 8MiB stack", 101);
  }
  if (!built) fatal_exit("error building the launcher configuration: " + built.error(), 101);
  return std::move(built.value());
}

}  // namespace

WindowBase::WindowBase(std::vector<std::string> launch_args)
    : bridge_(*this, *this), launch_args_(std::move(launch_args)), executor_(new Executor()) {}

WindowBase::~WindowBase() = default;

void WindowBase::add_service(std::string name, std::string page_script) {
  bridge_.add_service(std::move(name), std::move(page_script));
}

void WindowBase::set_setup(std::function<Result<void>(WindowBase&)> setup) { setup_ = std::move(setup); }

void WindowBase::set_command_handler(CommandHandler handler) {
  bridge_.set_command_handler(std::move(handler));
}

void WindowBase::run_setup() {
  if (!setup_) return;
  auto done = setup_(*this);
  if (!done) fatal_exit("Failed to setup app: error encountered during setup hook: " + done.error(), 101);
}

void WindowBase::fatal(const std::string& cause) { fatal_exit(fatal_text(cause), kFatalStatus); }

std::string WindowBase::fatal_text(const std::string& cause) {
  return "error while running the Harrowmere application: " + cause;
}

void WindowBase::emit(const std::string& event, const json::Value& payload) { bridge_.emit(event, payload); }

void WindowBase::send_channel(std::uint64_t channel, const json::Value& message) {
  bridge_.send_channel(channel, message);
}

ChannelSender WindowBase::channel(std::uint64_t channel) { return bridge_.channel(channel); }

void WindowBase::request_exit(int code) {
  post_to_ui([this, code] { quit(code); }, std::chrono::milliseconds(0));
}

void WindowBase::request_restart() {
  post_to_ui(
      [this] {
        auto started = start_own_copy(launch_args_, replaced_processes());
        if (!started) {
          std::fprintf(stderr, "harrowmere-launcher: cannot restart: %s\n", started.error().c_str());
          return;
        }
        quit(0);
      },
      std::chrono::milliseconds(0));
}

void WindowBase::spawn(std::function<void()> task) { executor_->spawn(std::move(task)); }

void start_launcher(WindowBase& window) {
  window.add_service("process");
  window.add_service("dialog", "dialogs");
  window.add_service("shell", "link-opener");
  window.set_setup([](WindowBase& w) -> Result<void> {
    if (auto checked = check_updater_settings(w.config()); !checked) return checked;
    w.add_service("updater");
    return {};
  });
  window.set_command_handler(dispatch);

  // What earlier updates left in the system's temporary folder goes in the
  // background; the window never waits for it.
  ThreadSet sweeping;
  sweeping.start(updater::remove_left_staging);

  const int code = window.run(config_on_large_stack());
  // Background tasks may still run (a download); they must not hold up the end.
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace hm::shell
