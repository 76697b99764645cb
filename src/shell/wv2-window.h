#pragma once
// The desktop window on WebView2 (Windows): the window `main` and its web
// view showing the embedded page under a private https origin. What every
// window shares is the window base; this file holds only what WebView2 needs.
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/window-base.h"
#include "shell/wv2-abi.h"
#include "shell/wv2-com.h"
#include "shell/wv2-runtime.h"

namespace hm::shell {

// The page's origin. ".invalid" never resolves, so nothing outside the
// launcher can ever answer for it.
inline constexpr std::string_view kPageOrigin = "https://harrowmere.invalid";

class Wv2Window final : public WindowBase {
 public:
  explicit Wv2Window(std::vector<std::string> launch_args);
  ~Wv2Window() override;

  // Creates the window and its web view, loads the page and runs the message
  // loop on the calling thread.
  int run(ShellConfig config) override;

  // AppHandle: the dialogs
  bool confirm(const MessageDialog& d) override;
  std::optional<std::string> pick_folder(const FolderDialog& d) override;
  std::optional<std::string> save_file(const SaveDialog& d) override;

  // This process and its web view's browser process.
  std::string replaced_processes() const override;

 private:
  // PageHost
  void post_to_ui(std::function<void()> fn, std::chrono::milliseconds delay) override;
  void run_script(const std::string& script) override;

  void create_dispatcher();
  void create_window();
  void size_window();
  // Where the web view's start has got to: the start-up deadline names it.
  enum class Stage { environment, controller, running };

  // The end of one environment's browser process, awaited before the web
  // view is made again or the process ends.
  struct BrowserWatch {
    wv2::Com<wv2::ICoreWebView2Environment5> env;
    EventRegistrationToken token{};
    bool ended = false;
    std::function<void()> then;
  };

  bool window_gone() const { return window_.load() == nullptr; }
  // Nothing more is done for the web view: the window is gone, or failing.
  bool stopped() const { return window_gone() || failing_; }
  void start_web_view();
  void create_environment();
  void arm_start_deadline();
  void start_failed(Stage stage, HRESULT hr);
  void fail(const std::string& cause);
  [[noreturn]] void show_failure();
  void watch_browser();
  void release_browser(std::function<void()> then);
  static void finish_release(BrowserWatch& watch);
  HRESULT on_environment(HRESULT hr, wv2::ICoreWebView2Environment* env);
  HRESULT on_controller(HRESULT hr, wv2::ICoreWebView2Controller* controller);
  HRESULT on_process_failed(wv2::ICoreWebView2ProcessFailedEventArgs* args);
  void recreate_web_view();
  void configure_web_view();
  void add_page_scripts();
  void navigate_to_entry();
  void fit_web_view();
  void quit(int code) override;

  HRESULT on_resource_requested(wv2::ICoreWebView2WebResourceRequestedEventArgs* args);
  HRESULT on_navigation_starting(wv2::ICoreWebView2NavigationStartingEventArgs* args);
  HRESULT on_new_window(wv2::ICoreWebView2NewWindowRequestedEventArgs* args);
  HRESULT on_web_message(wv2::ICoreWebView2WebMessageReceivedEventArgs* args);

  static LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  static LRESULT CALLBACK dispatcher_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  LRESULT handle(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);

  // The window's handle is read by background tasks (dialog owners) while the
  // UI thread clears it at close.
  std::atomic<HWND> window_{nullptr};
  HWND dispatcher_ = nullptr;
  wv2::Com<wv2::ICoreWebView2Environment> environment_;
  wv2::Com<wv2::ICoreWebView2Controller> controller_;
  wv2::Com<wv2::ICoreWebView2> view_;
  wv2::Runtime runtime_;
  wv2::CreateEnvironmentFn create_ = nullptr;
  std::filesystem::path data_folder_;
  std::shared_ptr<BrowserWatch> watch_;
  // Read by background tasks (an elevated relaunch) while the view starts.
  std::atomic<std::uint32_t> browser_pid_{0};
  Stage stage_ = Stage::environment;
  unsigned start_attempt_ = 0;
  // The start's deadline, the tries within it, and the last failure that
  // usually passes by itself.
  std::chrono::steady_clock::time_point start_until_;
  unsigned start_tries_ = 0;
  std::optional<std::pair<Stage, HRESULT>> last_failure_;
  bool failing_ = false;
  std::string failure_;
  std::mutex dialogs_;
  std::size_t scripts_pending_ = 0;
  // Recent failures of the page's process, and the last time the web view was
  // created again: a burst ends in the fatal path instead of looping.
  std::vector<std::chrono::steady_clock::time_point> reloads_;
  std::optional<std::chrono::steady_clock::time_point> recreated_;
  bool minimised_ = false;
  int exit_code_ = 0;
  bool quitting_ = false;
};

}  // namespace hm::shell
