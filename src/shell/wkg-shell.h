#pragma once
// The desktop shell on WebKitGTK (GTK 3): the window `main`, its web view
// showing the embedded page under the private origin, and the application
// handle commands receive. The page's calls, answers and events go through
// the shared page bridge; this file holds only what WebKitGTK needs.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "host/app-handle.h"
#include "host/executor.h"
#include "json/json.h"
#include "shell/page-bridge.h"
#include "shell/shell-config.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;

namespace hm::shell {

// The private origin the page is served from.
inline constexpr std::string_view kScheme = "app";
inline constexpr std::string_view kOrigin = "app://main";

class WebShell final : public AppHandle, private PageHost {
 public:
  // `automation`: started for WebDriver (the caller has already removed the
  // flag from `launch_args`).
  WebShell(std::vector<std::string> launch_args, bool automation);
  ~WebShell() override;
  WebShell(const WebShell&) = delete;
  WebShell& operator=(const WebShell&) = delete;

  // A platform service and the name of its page script among the embedded
  // service scripts (empty: none).
  void add_service(std::string name, std::string page_script = {});
  // Runs once as the application starts, before the window exists.
  void set_setup(std::function<Result<void>(WebShell&)> setup);
  void set_command_handler(CommandHandler handler);

  // Builds the window from `config`, loads the page and runs the event loop.
  // Returns the exit code; fatal start-up errors end the process.
  int run(ShellConfig config);

  // AppHandle
  bool confirm(const MessageDialog& d) override;
  std::optional<std::string> pick_folder(const FolderDialog& d) override;
  std::optional<std::string> save_file(const SaveDialog& d) override;
  void emit(const std::string& event, const json::Value& payload) override;
  void send_channel(std::uint64_t channel, const json::Value& message) override;
  ChannelSender channel(std::uint64_t channel) override;
  void request_exit(int code) override;
  void request_restart() override;
  void spawn(std::function<void()> task) override;
  const std::vector<std::string>& launch_args() const override { return launch_args_; }
  const LauncherConfig& config() const override { return config_.launcher; }

 private:
  // PageHost
  void post_to_ui(std::function<void()> fn, std::chrono::milliseconds delay) override;
  void run_script(const std::string& script) override;

  void create_window();
  void create_web_view();
  void quit(int code);
  static void on_script_message(void* manager, void* result, void* self);
  bool origin_is_ours() const;
  // Main thread: the window, or null once it is gone.
  GtkWindow* parent_window() const;

  std::vector<std::string> launch_args_;
  bool automation_;
  std::function<Result<void>(WebShell&)> setup_;
  ShellConfig config_;
  // Leaked on purpose at exit: tasks still running (a download) must not hold
  // up the end of the process.
  Executor* executor_;
  PageBridge bridge_;

  // Main thread only: background tasks reach the window through run_on_main.
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitWebContext* context_ = nullptr;
  int exit_code_ = 0;
  bool quitting_ = false;
};

}  // namespace hm::shell
