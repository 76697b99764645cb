#pragma once
// What every desktop window shares, whatever its web view: the page bridge,
// the background executor, the launch arguments and the configuration, the
// application handle's forwarders to them, the services and the command
// handler, and the launcher's start-up order (start_launcher). A window adds
// only its web view, its native window and its dialogs.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/result.h"
#include "host/app-handle.h"
#include "host/executor.h"
#include "json/json.h"
#include "shell/page-bridge.h"
#include "shell/shell-config.h"

namespace hm::shell {

// A fatal start-up error: the text goes wherever the window's platform shows
// it, then the process ends with `status`. Each window's dialogs supply it.
[[noreturn]] void fatal_exit(const std::string& text, int status);

class WindowBase : public AppHandle, public PageHost {
 public:
  explicit WindowBase(std::vector<std::string> launch_args);
  ~WindowBase() override;
  WindowBase(const WindowBase&) = delete;
  WindowBase& operator=(const WindowBase&) = delete;

  // A platform service and the name of its page script among the embedded
  // service scripts (empty: none).
  void add_service(std::string name, std::string page_script = {});
  // Runs once as the application starts, before the window exists.
  void set_setup(std::function<Result<void>(WindowBase&)> setup);
  void set_command_handler(CommandHandler handler);

  // Builds the window from `config`, loads the page and runs the event loop
  // on the calling thread. Returns the exit code; fatal start-up errors end
  // the process.
  virtual int run(ShellConfig config) = 0;

  // AppHandle: what does not depend on the web view.
  void emit(const std::string& event, const json::Value& payload) override;
  void send_channel(std::uint64_t channel, const json::Value& message) override;
  ChannelSender channel(std::uint64_t channel) override;
  void request_exit(int code) override;
  void request_restart() override;
  void spawn(std::function<void()> task) override;
  const std::vector<std::string>& launch_args() const override { return launch_args_; }
  const LauncherConfig& config() const override { return config_.launcher; }

 protected:
  // The setup hook, once; its failure ends the process.
  void run_setup();
  // UI thread: ends the event loop with `code`; later calls do nothing.
  virtual void quit(int code) = 0;
  // A start-up failure the window cannot live with: ends the process.
  [[noreturn]] static void fatal(const std::string& cause);
  // What a fatal failure says, and the status it ends the process with.
  static std::string fatal_text(const std::string& cause);
  static constexpr int kFatalStatus = 101;

  ShellConfig config_;
  PageBridge bridge_;

 private:
  std::vector<std::string> launch_args_;
  std::function<Result<void>(WindowBase&)> setup_;
  // Leaked on purpose at exit: tasks still running (a download) must not hold
  // up the end of the process.
  Executor* executor_;
};

// The launcher's start-up, the same for every window: the platform services
// and the command table, the updater once its settings are checked, the
// built-in configuration, then `window` until it closes. Ends the process
// with the window's exit code.
[[noreturn]] void start_launcher(WindowBase& window);

}  // namespace hm::shell
