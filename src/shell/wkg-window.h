#pragma once
// The desktop window on WebKitGTK (GTK 3): the window `main` and its web view
// showing the embedded page under the private origin. What every window
// shares is the window base; this file holds only what WebKitGTK needs.
#include <string>
#include <string_view>
#include <vector>

#include "shell/window-base.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;

namespace hm::shell {

// The private origin the page is served from.
inline constexpr std::string_view kScheme = "app";
inline constexpr std::string_view kPageOrigin = "app://main";

class WkgWindow final : public WindowBase {
 public:
  // `automation`: started for WebDriver (the caller has already removed the
  // flag from `launch_args`).
  WkgWindow(std::vector<std::string> launch_args, bool automation);
  ~WkgWindow() override;

  int run(ShellConfig config) override;

  // AppHandle: the dialogs
  bool confirm(const MessageDialog& d) override;
  std::optional<std::string> pick_folder(const FolderDialog& d) override;
  std::optional<std::string> save_file(const SaveDialog& d) override;

 private:
  // PageHost
  void post_to_ui(std::function<void()> fn, std::chrono::milliseconds delay) override;
  void run_script(const std::string& script) override;

  void create_window();
  void create_web_view();
  void quit(int code) override;
  static void on_script_message(void* manager, void* result, void* self);
  bool origin_is_ours() const;
  // Main thread: the window, or null once it is gone.
  GtkWindow* parent_window() const;

  bool automation_;

  // Main thread only: background tasks reach the window through run_on_main.
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitWebContext* context_ = nullptr;
  int exit_code_ = 0;
  bool quitting_ = false;
};

}  // namespace hm::shell
