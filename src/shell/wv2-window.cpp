#include "shell/wv2-window.h"

#include <shlwapi.h>

#include <dwmapi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "app/platform-ops.h"
#include "base/utf16.h"
#include "platform/desktop-user.h"
#include "platform/elevation.h"
#include "platform/platform.h"
#include "shell/embedded.h"
#include "shell/window-icon.h"
#include "shell/wv2-dialogs.h"
#include "state/settings.h"

namespace hm::shell {

namespace {

using namespace hm::wv2;
using utf16::narrow_lossy;
using utf16::widen;

constexpr const wchar_t* kWindowClass = L"HarrowmereWindow";
constexpr const wchar_t* kDispatcherClass = L"HarrowmereDispatcher";
constexpr UINT kRunNow = WM_APP + 1;
constexpr UINT kRunLater = WM_APP + 2;
constexpr UINT kFatal = WM_APP + 3;

// The system's words for `code`, or none.
std::string system_words(DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring_view words(buffer != nullptr ? buffer : L"", buffer != nullptr ? n : 0);
  while (!words.empty() && (words.back() == L'\n' || words.back() == L'\r' || words.back() == L' '))
    words.remove_suffix(1);
  std::string text = narrow_lossy(std::wstring(words).c_str());
  ::LocalFree(buffer);
  return text;
}

// Words for an HRESULT, never none: the system's (for a Win32 code, also as
// the plain code), else ours for the runtime's usual start-up failures
// (Wine's system has no words for several of them).
std::string hresult_words(HRESULT hr) {
  std::string words = system_words(static_cast<DWORD>(hr));
  if (words.empty() && HRESULT_FACILITY(hr) == FACILITY_WIN32) words = system_words(HRESULT_CODE(hr));
  if (!words.empty()) return words;
  static const struct {
    HRESULT hr;
    const char* words;
  } kOwn[] = {
      {HRESULT_FROM_WIN32(ERROR_NOT_FOUND), "Element not found."},
      {HRESULT_FROM_WIN32(ERROR_BUSY), "The requested resource is in use."},
      {HRESULT_FROM_WIN32(ERROR_INVALID_STATE), "The resource is not in the state the operation needs."},
      {HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED), "Access is denied."},
      {E_FAIL, "Unspecified error."},
  };
  for (const auto& own : kOwn) {
    if (own.hr == hr) return own.words;
  }
  return "An error the system does not describe.";
}

std::string hresult_text(HRESULT hr) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(hr));
  return hresult_words(hr) + " (" + hex + ")";
}

// Takes a string the runtime allocated.
std::string take(LPWSTR s) {
  if (s == nullptr) return {};
  std::string text = narrow_lossy(s);
  ::CoTaskMemFree(s);
  return text;
}

std::string origin_prefix() { return std::string(kPageOrigin) + "/"; }

// Documents the window may show: the app's own origin, and the empty
// documents a frame of the app starts with. Everything else is never loaded.
bool allowed_address(std::string_view uri) {
  return uri.starts_with(origin_prefix()) || uri == "about:blank" || uri == "about:srcdoc";
}

// The path of an address of our origin, without query or fragment.
std::string page_path(std::string_view uri) {
  std::string_view path = uri.substr(kPageOrigin.size());
  path = path.substr(0, path.find_first_of("?#"));
  if (path.empty() || path == "/") return "/index.html";
  return std::string(path);
}

HICON make_window_icon() {
  const IconPixels rgba = window_icon_pixels();
  BITMAPV5HEADER h{};
  h.bV5Size = sizeof h;
  h.bV5Width = kIconSize;
  h.bV5Height = -kIconSize;  // rows top to bottom, as the pixels are
  h.bV5Planes = 1;
  h.bV5BitCount = 32;
  h.bV5Compression = BI_BITFIELDS;
  h.bV5RedMask = 0x00FF0000;
  h.bV5GreenMask = 0x0000FF00;
  h.bV5BlueMask = 0x000000FF;
  h.bV5AlphaMask = 0xFF000000;
  void* bits = nullptr;
  HDC dc = ::GetDC(nullptr);
  HBITMAP color =
      ::CreateDIBSection(dc, reinterpret_cast<BITMAPINFO*>(&h), DIB_RGB_COLORS, &bits, nullptr, 0);
  ::ReleaseDC(nullptr, dc);
  if (color == nullptr) return nullptr;
  auto* out = static_cast<std::uint8_t*>(bits);
  for (std::size_t i = 0; i < rgba.size(); i += 4) {  // RGBA to BGRA
    out[i] = rgba[i + 2];
    out[i + 1] = rgba[i + 1];
    out[i + 2] = rgba[i];
    out[i + 3] = rgba[i + 3];
  }
  HBITMAP mask = ::CreateBitmap(kIconSize, kIconSize, 1, 1, nullptr);
  ICONINFO info{TRUE, 0, 0, mask, color};
  HICON icon = ::CreateIconIndirect(&info);
  ::DeleteObject(mask);
  ::DeleteObject(color);
  return icon;
}

int scaled(int logical, UINT dpi) { return ::MulDiv(logical, static_cast<int>(dpi), 96); }

COLORREF colour_ref(unsigned rgb) { return RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF); }

// The title bar follows the player's light or dark setting for apps.
void follow_app_theme(HWND hwnd) {
  DWORD light = 1;
  DWORD size = sizeof light;
  ::RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                 L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &light, &size);
  const BOOL dark = light == 0 ? TRUE : FALSE;
  constexpr DWORD kImmersiveDarkMode = 20;  // DWMWA_USE_IMMERSIVE_DARK_MODE
  ::DwmSetWindowAttribute(hwnd, kImmersiveDarkMode, &dark, sizeof dark);
}

// A restarted copy: the copy it replaces, and that copy's browser process
// (which ends after it), may still hold the web view's data folder, which two
// runtimes must never share. Waits at most ten seconds in all for them to
// end. The variable is not passed on (to the game).
void wait_for_replaced_copy() {
  const std::wstring name = widen(kRestartedFromVariable);
  auto text = platform::env_var(kRestartedFromVariable);
  ::SetEnvironmentVariableW(name.c_str(), nullptr);
  if (!text) return;
  const ULONGLONG until = ::GetTickCount64() + 10000;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const std::string item(rest.substr(0, rest.find(',')));
    rest = rest.substr(std::min(rest.size(), item.size() + 1));
    char* end = nullptr;
    const unsigned long pid = std::strtoul(item.c_str(), &end, 10);
    if (end == item.c_str() || *end != '\0' || pid == 0 || pid == ::GetCurrentProcessId()) continue;
    HANDLE old = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (old == nullptr) continue;  // already gone
    const ULONGLONG now = ::GetTickCount64();
    ::WaitForSingleObject(old, now < until ? static_cast<DWORD>(until - now) : 0);
    ::CloseHandle(old);
  }
}

// How long the runtime may take to give the window its web view. Tests
// shorten it; it is never longer.
std::chrono::milliseconds start_deadline() {
  constexpr std::chrono::milliseconds kLimit{30000};
  auto text = platform::env_var("HM_WEBVIEW_START_DEADLINE_MS");
  if (!text) return kLimit;
  char* end = nullptr;
  const long long ms = std::strtoll(text->c_str(), &end, 10);
  if (end == text->c_str() || *end != '\0' || ms <= 0 || ms > kLimit.count()) return kLimit;
  return std::chrono::milliseconds(ms);
}

std::string seconds_text(std::chrono::milliseconds d) {
  const long long s = (d.count() + 999) / 1000;
  return std::to_string(s) + (s == 1 ? " second" : " seconds");
}

// Start-up failures that concern the data folder: it cannot be written, is
// gone or full (E_FAIL: the runtime found it unusable).
bool concerns_data_folder(HRESULT hr) {
  if (hr == E_FAIL) return true;
  for (DWORD code : {ERROR_ACCESS_DENIED, ERROR_PATH_NOT_FOUND, ERROR_DISK_FULL, ERROR_WRITE_PROTECT,
                     ERROR_SHARING_VIOLATION}) {
    if (hr == HRESULT_FROM_WIN32(code)) return true;
  }
  return false;
}

// Start-up failures that pass by themselves: the desktop shell is not ready
// yet (just after logon), or the data folder's previous browser is still
// shutting down. The start is tried again within its deadline.
bool passes_by_itself(HRESULT hr) {
  return hr == HRESULT_FROM_WIN32(ERROR_NOT_FOUND) || hr == HRESULT_FROM_WIN32(ERROR_BUSY);
}

// Waits between tries: doubling from a quarter second, never above two.
std::chrono::milliseconds back_off(unsigned tries) {
  return std::chrono::milliseconds(250) * (1u << std::min(tries, 3u));
}

// What the player reads when the web view cannot start: the stage, the
// system's words and the HRESULT, and what it means for the launcher.
std::string start_failure_text(bool environment, HRESULT hr, const std::filesystem::path& folder,
                               std::chrono::milliseconds deadline) {
  const std::string text = std::string(environment ? "the WebView2 environment cannot be created: "
                                                   : "the web view cannot be created: ") +
                           hresult_text(hr);
  const std::string where = platform::path_to_text(folder);
  if (hr == HRESULT_FROM_WIN32(ERROR_INVALID_STATE)) {
    return text + ": another Harrowmere window must be closed first (it uses the web view's data folder " +
           where + " with other options or another version of the WebView2 runtime)";
  }
  if (hr == HRESULT_FROM_WIN32(ERROR_NOT_FOUND))
    return text + " (the desktop was still not ready after " + seconds_text(deadline) + ")";
  if (hr == HRESULT_FROM_WIN32(ERROR_BUSY)) {
    return text + " (the browser that last used the data folder " + where +
           " was still shutting down after " + seconds_text(deadline) + ")";
  }
  if (concerns_data_folder(hr)) return text + " (the data folder " + where + " cannot be used)";
  return text;
}

// How long a closed web view's browser may take to end and let go of the
// data folder before the launcher goes on without it.
constexpr std::chrono::seconds kBrowserEnd{5};

// The failures of the page's process tolerated within a minute; one more is fatal.
constexpr std::size_t kReloadsPerMinute = 3;
constexpr std::chrono::minutes kBurst{1};

}  // namespace

Wv2Window::Wv2Window(std::vector<std::string> launch_args) : WindowBase(std::move(launch_args)) {}

Wv2Window::~Wv2Window() = default;

int Wv2Window::run(ShellConfig config) {
  config_ = std::move(config);
  const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  if (FAILED(com)) fatal("COM cannot start on the window's thread: " + hresult_text(com));
  create_dispatcher();
  run_setup();
  auto exe = platform::current_exe();
  if (!exe) fatal("the launcher cannot find its own executable: " + exe.error());
  if (platform::process_elevated()) wv2::remove_runtime_variables();
  auto runtime = wv2::find_runtime(exe->parent_path());
  if (!runtime) fatal(runtime.error());
  auto create = wv2::load_runtime(*runtime);
  if (!create) fatal(create.error());
  runtime_ = *runtime;
  create_ = *create;
  wait_for_replaced_copy();
  // The page, its storage and its browser are the desktop user's: an
  // elevated launcher keeps them in that user's folder, never in its own
  // account's, and lets the runtime make its folder as that user.
  if (!platform::desktop_user_reachable()) fatal(platform::kNoDesktopUser);
  auto data = launcher_data_folder();
  if (!data) fatal("the web view has no folder for its storage: " + data.error());
  data_folder_ = *data / L"webview";
  create_window();
  start_web_view();

  MSG msg;
  while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
  // A failure whose step was still queued when the loop ended.
  if (failing_) show_failure();
  return exit_code_;
}

void Wv2Window::create_dispatcher() {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = dispatcher_proc;
  wc.hInstance = ::GetModuleHandleW(nullptr);
  wc.lpszClassName = kDispatcherClass;
  ::RegisterClassExW(&wc);
  dispatcher_ = ::CreateWindowExW(0, kDispatcherClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  wc.hInstance, nullptr);
  if (dispatcher_ == nullptr) fatal("the window's message queue cannot be created");
  ::SetWindowLongPtrW(dispatcher_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

void Wv2Window::create_window() {
  HINSTANCE instance = ::GetModuleHandleW(nullptr);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.style = CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = window_proc;
  wc.hInstance = instance;
  wc.hCursor = ::LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // the arrow
  // The page's own background until its first paint: no white flash.
  wc.hbrBackground = ::CreateSolidBrush(colour_ref(config_.window.background));
  wc.lpszClassName = kWindowClass;
  // The application icon (group 1) where the system shows a large one; the
  // window's own pixels for the title bar.
  wc.hIcon =
      static_cast<HICON>(::LoadImageW(instance, MAKEINTRESOURCEW(1), IMAGE_ICON, 0, 0, LR_DEFAULTSIZE));
  wc.hIconSm = make_window_icon();
  if (!::RegisterClassExW(&wc)) fatal("the window class cannot be registered");
  const std::wstring title = widen(config_.window.title);
  HWND hwnd =
      ::CreateWindowExW(0, kWindowClass, title.c_str(), WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT,
                        CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, instance, this);
  if (hwnd == nullptr) fatal("the window cannot be created (is a display available?)");
  follow_app_theme(hwnd);
  ::SendMessageW(hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(wc.hIconSm));
  ::SendMessageW(hwnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(wc.hIconSm));
  size_window();
  ::ShowWindow(hwnd, SW_SHOWNORMAL);
  ::UpdateWindow(hwnd);
  ::SetForegroundWindow(hwnd);
}

// The inner size is given in logical pixels: scaled by the window's DPI, and
// turned into an outer size by the frame the system draws.
void Wv2Window::size_window() {
  HWND hwnd = window_.load();
  const UINT dpi = ::GetDpiForWindow(hwnd);
  RECT r{0, 0, scaled(config_.window.width, dpi), scaled(config_.window.height, dpi)};
  ::AdjustWindowRectExForDpi(&r, WS_OVERLAPPEDWINDOW, FALSE, 0, dpi);
  ::SetWindowPos(hwnd, nullptr, 0, 0, r.right - r.left, r.bottom - r.top, SWP_NOMOVE | SWP_NOZORDER);
}

// The start (again): every try of it must succeed within one deadline.
void Wv2Window::start_web_view() {
  start_until_ = std::chrono::steady_clock::now() + start_deadline();
  start_tries_ = 0;
  last_failure_.reset();
  arm_start_deadline();
  create_environment();
}

void Wv2Window::create_environment() {
  stage_ = Stage::environment;
  using Handler = Callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                           IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>;
  const HRESULT hr =
      with_handler(Handler::make([this](HRESULT result, ICoreWebView2Environment* env) {
                     return on_environment(result, env);
                   }),
                   [&](ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* h) {
                     return create_(true, static_cast<int>(runtime_.kind), data_folder_.c_str(), nullptr, h);
                   });
  if (FAILED(hr)) on_environment(hr, nullptr);
}

// A runtime that never answers (its processes cannot start, or cannot use the
// data folder) must not leave an empty window for ever.
void Wv2Window::arm_start_deadline() {
  const unsigned attempt = ++start_attempt_;
  const std::chrono::milliseconds deadline = start_deadline();
  post_to_ui(
      [this, attempt, deadline] {
        if (attempt != start_attempt_ || stage_ == Stage::running || stopped()) return;
        // Still trying after a failure that usually passes: that failure is the cause.
        if (last_failure_) {
          fail(start_failure_text(last_failure_->first == Stage::environment, last_failure_->second,
                                  data_folder_, deadline));
        } else if (stage_ == Stage::environment) {
          fail("the WebView2 runtime did not start within " + seconds_text(deadline) +
               " (its processes could not start, or could not use the data folder " +
               platform::path_to_text(data_folder_) + ")");
        } else {
          fail("the web view was not created within " + seconds_text(deadline));
        }
      },
      deadline);
}

// A start-up step failed: tried again after a pause when the failure usually
// passes and the deadline leaves time for it, fatal otherwise.
void Wv2Window::start_failed(Stage stage, HRESULT hr) {
  const std::chrono::milliseconds pause = back_off(start_tries_);
  if (passes_by_itself(hr) && std::chrono::steady_clock::now() + pause < start_until_) {
    ++start_tries_;
    last_failure_ = {stage, hr};
    controller_.reset();
    view_.reset();
    environment_.reset();
    if (watch_) finish_release(*watch_);
    watch_.reset();
    const unsigned attempt = start_attempt_;
    post_to_ui(
        [this, attempt] {
          if (attempt == start_attempt_ && !stopped()) create_environment();
        },
        pause);
    return;
  }
  fail(start_failure_text(stage == Stage::environment, hr, data_folder_, start_deadline()));
}

// Every step of the start checks first that the window is still there: the
// player may close it while the runtime is still starting, and that ends the
// launcher quietly.
HRESULT Wv2Window::on_environment(HRESULT hr, ICoreWebView2Environment* env) {
  if (stopped()) return S_OK;
  if (FAILED(hr) || env == nullptr) {
    start_failed(Stage::environment, FAILED(hr) ? hr : E_POINTER);
    return S_OK;
  }
  environment_ = Com<ICoreWebView2Environment>::share(env);
  watch_browser();
  stage_ = Stage::controller;
  using Handler = Callback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                           IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>;
  const HRESULT started = with_handler(
      Handler::make([this](HRESULT result, ICoreWebView2Controller* c) { return on_controller(result, c); }),
      [&](ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* h) {
        return env->CreateCoreWebView2Controller(window_.load(), h);
      });
  if (FAILED(started)) start_failed(Stage::controller, started);
  return S_OK;
}

HRESULT Wv2Window::on_controller(HRESULT hr, ICoreWebView2Controller* controller) {
  if (stopped()) {
    if (SUCCEEDED(hr) && controller != nullptr) controller->Close();
    return S_OK;
  }
  if (FAILED(hr) || controller == nullptr) {
    start_failed(Stage::controller, FAILED(hr) ? hr : E_POINTER);
    return S_OK;
  }
  controller_ = Com<ICoreWebView2Controller>::share(controller);
  const HRESULT got = controller->get_CoreWebView2(view_.out());
  if (FAILED(got) || !view_) {
    fail("the web view cannot be created: " + hresult_text(FAILED(got) ? got : E_POINTER));
    return S_OK;
  }
  stage_ = Stage::running;
  last_failure_.reset();
  // A copy started after this one waits for this browser too: it ends later.
  UINT32 browser = 0;
  if (SUCCEEDED(view_->get_BrowserProcessId(&browser))) browser_pid_.store(browser);
  // Runtimes without the second controller interface paint white first.
  if (auto c2 = controller_.query<ICoreWebView2Controller2>(IID_ICoreWebView2Controller2)) {
    const unsigned rgb = config_.window.background;
    c2->put_DefaultBackgroundColor(COREWEBVIEW2_COLOR{0xFF, static_cast<BYTE>(rgb >> 16),
                                                      static_cast<BYTE>(rgb >> 8), static_cast<BYTE>(rgb)});
  }
  configure_web_view();
  fit_web_view();
  controller_->put_IsVisible(minimised_ ? FALSE : TRUE);
  controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
  add_page_scripts();
  return S_OK;
}

// The page's process ended or hangs: a new one shows the page again (its
// bridge says "ready" anew). The browser process ended: the whole web view is
// gone and is created once more. More than that within a minute is fatal.
HRESULT Wv2Window::on_process_failed(ICoreWebView2ProcessFailedEventArgs* args) {
  COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
  if (stopped() || FAILED(args->get_ProcessFailedKind(&kind))) return S_OK;
  const auto now = std::chrono::steady_clock::now();
  if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) {
    if (recreated_ && now - *recreated_ < kBurst) {
      fail("the web view's browser process ended twice within a minute");
      return S_OK;
    }
    recreated_ = now;
    // Not from inside the dead view's own event.
    post_to_ui([this] { recreate_web_view(); }, std::chrono::milliseconds(0));
    return S_OK;
  }
  if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED ||
      kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE) {
    std::erase_if(reloads_, [&](auto t) { return now - t >= kBurst; });
    if (reloads_.size() >= kReloadsPerMinute) {
      fail("the page's process failed " + std::to_string(reloads_.size() + 1) + " times within a minute");
      return S_OK;
    }
    reloads_.push_back(now);
    if (view_) view_->Reload();
  }
  // Other processes (GPU, utilities) the runtime starts again itself.
  return S_OK;
}

// The new browser must not race the dead one's last processes for the data
// folder.
void Wv2Window::recreate_web_view() {
  if (stopped()) return;
  release_browser([this] {
    if (!stopped()) start_web_view();
  });
}

// Listens for the end of the environment's browser process, where the
// runtime has that event.
void Wv2Window::watch_browser() {
  auto watch = std::make_shared<BrowserWatch>();
  watch_ = watch;
  watch->env = environment_.query<ICoreWebView2Environment5>(IID_ICoreWebView2Environment5);
  if (!watch->env) return;
  using Exited = Callback<ICoreWebView2BrowserProcessExitedEventHandler,
                          IID_ICoreWebView2BrowserProcessExitedEventHandler>;
  std::weak_ptr<BrowserWatch> weak = watch;
  const HRESULT added = with_handler(
      Exited::make([this, weak](ICoreWebView2Environment*, ICoreWebView2BrowserProcessExitedEventArgs*) {
        // Not from inside the runtime's event: the handler is removed then.
        post_to_ui(
            [weak] {
              auto w = weak.lock();
              if (!w) return;
              w->ended = true;
              if (w->then) finish_release(*w);
            },
            std::chrono::milliseconds(0));
        return S_OK;
      }),
      [&](auto* h) { return watch->env->add_BrowserProcessExited(h, &watch->token); });
  if (FAILED(added)) watch->env.reset();
}

// Closes the web view and calls `then` once its browser process has ended
// (all its resources released, the data folder included), or after
// kBrowserEnd. Runtimes without that event, and a view that never came, are
// not waited for.
void Wv2Window::release_browser(std::function<void()> then) {
  std::shared_ptr<BrowserWatch> watch = std::move(watch_);
  const bool had_view = static_cast<bool>(controller_);
  if (controller_) controller_->Close();
  controller_.reset();
  view_.reset();
  environment_.reset();
  if (!watch || !watch->env || watch->ended || !had_view) {
    if (watch) finish_release(*watch);
    then();
    return;
  }
  watch->then = std::move(then);
  post_to_ui(
      [watch] {
        if (watch->then) finish_release(*watch);
      },
      kBrowserEnd);
}

void Wv2Window::finish_release(BrowserWatch& watch) {
  if (watch.env) watch.env->remove_BrowserProcessExited(watch.token);
  watch.env.reset();
  std::function<void()> then = std::move(watch.then);
  watch.then = nullptr;
  if (then) then();
}

void Wv2Window::configure_web_view() {
  Com<ICoreWebView2Settings> settings;
  if (SUCCEEDED(view_->get_Settings(settings.out())) && settings) {
    settings->put_IsZoomControlEnabled(FALSE);
    // The developer tools and the default context menu (with its Inspect)
    // would hand whoever sits at the keyboard a console that calls every
    // command: a player's build has neither.
    settings->put_AreDevToolsEnabled(config_.window.developer_tools ? TRUE : FALSE);
    settings->put_AreDefaultContextMenusEnabled(config_.window.developer_tools ? TRUE : FALSE);
    if (auto s3 = settings.query<ICoreWebView2Settings3>(IID_ICoreWebView2Settings3))
      s3->put_AreBrowserAcceleratorKeysEnabled(FALSE);
  }
  EventRegistrationToken token;
  const std::wstring filter = widen(origin_prefix()) + L"*";
  view_->AddWebResourceRequestedFilter(filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
  using Resource = Callback<ICoreWebView2WebResourceRequestedEventHandler,
                            IID_ICoreWebView2WebResourceRequestedEventHandler>;
  with_handler(Resource::make([this](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* a) {
                 return on_resource_requested(a);
               }),
               [&](auto* h) { return view_->add_WebResourceRequested(h, &token); });
  using Starting =
      Callback<ICoreWebView2NavigationStartingEventHandler, IID_ICoreWebView2NavigationStartingEventHandler>;
  with_handler(Starting::make([this](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* a) {
                 return on_navigation_starting(a);
               }),
               [&](auto* h) { return view_->add_NavigationStarting(h, &token); });
  // Frames follow the same rule as the page itself.
  with_handler(Starting::make([](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* a) {
                 LPWSTR uri = nullptr;
                 if (FAILED(a->get_Uri(&uri)) || !allowed_address(take(uri))) a->put_Cancel(TRUE);
                 return S_OK;
               }),
               [&](auto* h) { return view_->add_FrameNavigationStarting(h, &token); });
  using NewWindow =
      Callback<ICoreWebView2NewWindowRequestedEventHandler, IID_ICoreWebView2NewWindowRequestedEventHandler>;
  with_handler(NewWindow::make([this](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* a) {
                 return on_new_window(a);
               }),
               [&](auto* h) { return view_->add_NewWindowRequested(h, &token); });
  using Failed = Callback<ICoreWebView2ProcessFailedEventHandler, IID_ICoreWebView2ProcessFailedEventHandler>;
  with_handler(Failed::make([this](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* a) {
                 return on_process_failed(a);
               }),
               [&](auto* h) { return view_->add_ProcessFailed(h, &token); });
  using Message =
      Callback<ICoreWebView2WebMessageReceivedEventHandler, IID_ICoreWebView2WebMessageReceivedEventHandler>;
  with_handler(Message::make([this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* a) {
                 return on_web_message(a);
               }),
               [&](auto* h) { return view_->add_WebMessageReceived(h, &token); });
}

// The bridge and the services' page scripts run in every document before the
// page's own; the first navigation waits until the runtime has them all.
void Wv2Window::add_page_scripts() {
  const std::vector<std::string> names = bridge_.page_scripts();
  scripts_pending_ = names.size();
  using Added = Callback<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
                         IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>;
  for (const std::string& name : names) {
    const EmbeddedFile* file = find_service_script(name);
    if (file == nullptr) {
      fail("no page script " + name);
      return;
    }
    const std::wstring source = widen(file->text());
    const HRESULT hr =
        with_handler(Added::make([this, name](HRESULT result, LPCWSTR) {
                       if (stopped()) return S_OK;
                       if (FAILED(result)) {
                         fail("the page script " + name + " cannot be added: " + hresult_text(result));
                       } else if (--scripts_pending_ == 0) {
                         navigate_to_entry();
                       }
                       return S_OK;
                     }),
                     [&](auto* h) { return view_->AddScriptToExecuteOnDocumentCreated(source.c_str(), h); });
    if (FAILED(hr)) {
      fail("the page script " + name + " cannot be added: " + hresult_text(hr));
      return;
    }
  }
}

void Wv2Window::navigate_to_entry() {
  if (stopped() || !view_) return;
  const std::wstring entry = widen(std::string(kPageOrigin) + config_.window.entry);
  const HRESULT hr = view_->Navigate(entry.c_str());
  if (FAILED(hr)) fail("the page cannot be loaded: " + hresult_text(hr));
}

void Wv2Window::fit_web_view() {
  HWND hwnd = window_.load();
  if (!controller_ || hwnd == nullptr) return;
  RECT r;
  ::GetClientRect(hwnd, &r);
  controller_->put_Bounds(r);
}

HRESULT Wv2Window::on_resource_requested(ICoreWebView2WebResourceRequestedEventArgs* args) {
  Com<ICoreWebView2WebResourceRequest> request;
  LPWSTR raw = nullptr;
  if (FAILED(args->get_Request(request.out())) || !request || FAILED(request->get_Uri(&raw))) return S_OK;
  const std::string uri = take(raw);
  if (!uri.starts_with(origin_prefix())) return S_OK;
  const EmbeddedFile* file = find_page_file(page_path(uri));
  Com<IStream> body;
  Com<ICoreWebView2WebResourceResponse> response;
  if (file == nullptr) {
    static constexpr char kMissing[] = "Not found";
    body = Com<IStream>::adopt(
        ::SHCreateMemStream(reinterpret_cast<const BYTE*>(kMissing), static_cast<UINT>(sizeof kMissing - 1)));
    environment_->CreateWebResourceResponse(body.get(), 404, L"Not Found", L"Content-Type: text/plain",
                                            response.out());
  } else {
    body = Com<IStream>::adopt(::SHCreateMemStream(file->data, static_cast<UINT>(file->size)));
    const std::wstring headers =
        L"Content-Type: " + widen(file->content_type) + L"\r\nCache-Control: no-cache";
    environment_->CreateWebResourceResponse(body.get(), 200, L"OK", headers.c_str(), response.out());
  }
  if (response) args->put_Response(response.get());
  return S_OK;
}

HRESULT Wv2Window::on_navigation_starting(ICoreWebView2NavigationStartingEventArgs* args) {
  if (stopped()) return S_OK;
  LPWSTR raw = nullptr;
  if (FAILED(args->get_Uri(&raw)) || !allowed_address(take(raw))) {
    args->put_Cancel(TRUE);
    return S_OK;
  }
  // A new document may follow; the shown one stays answered until that one
  // says it is ready (the navigation may turn into a download, an error).
  // Only the top document's messages reach the window, never a frame's.
  bridge_.on_navigation_started();
  return S_OK;
}

// No second window: what would open one goes to the link opener, under the
// same rule as the page's own calls.
HRESULT Wv2Window::on_new_window(ICoreWebView2NewWindowRequestedEventArgs* args) {
  args->put_Handled(TRUE);
  LPWSTR raw = nullptr;
  if (FAILED(args->get_Uri(&raw))) return S_OK;
  json::Value open = json::Value::object();
  open.set("path", take(raw));
  dispatch_platform_op(*this, "plugin:shell|open", open, [](Result<json::Value> r) {
    if (!r) std::fprintf(stderr, "harrowmere-launcher: %s\n", r.error().c_str());
  });
  return S_OK;
}

HRESULT Wv2Window::on_web_message(ICoreWebView2WebMessageReceivedEventArgs* args) {
  if (failing_) return S_OK;
  LPWSTR source = nullptr;
  // Only the window's own page may call anything.
  if (FAILED(args->get_Source(&source)) || !take(source).starts_with(origin_prefix())) return S_OK;
  LPWSTR text = nullptr;
  if (FAILED(args->TryGetWebMessageAsString(&text))) return S_OK;
  bridge_.on_page_message(take(text));
  return S_OK;
}

void Wv2Window::quit(int code) {
  if (quitting_ || failing_) return;
  quitting_ = true;
  exit_code_ = code;
  if (HWND hwnd = window_.load()) {
    ::DestroyWindow(hwnd);
  } else {
    ::PostQuitMessage(code);
  }
}

// A failure the launcher cannot live with, met anywhere on the window's
// thread, often inside one of the runtime's handlers, where a nested message
// loop (a message box) is not supported. Queued work stops here, the window
// goes, and the box comes once the handler has returned. Later failures (a
// deadline, a late callback) add nothing: one box per process.
void Wv2Window::fail(const std::string& cause) {
  if (failing_) return;
  failing_ = true;
  failure_ = cause;
  if (HWND hwnd = window_.load()) ::ShowWindow(hwnd, SW_HIDE);
  if (!::PostMessageW(dispatcher_, kFatal, 0, 0)) show_failure();
}

// The box is owned by the (hidden) window, which it disables while it is
// shown, and ends the process when the player closes it.
[[noreturn]] void Wv2Window::show_failure() {
  report_fatal(window_.load(), fatal_text(failure_));
  std::fflush(nullptr);
  std::_Exit(kFatalStatus);
}

LRESULT CALLBACK Wv2Window::window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_NCCREATE) {
    auto* window = static_cast<Wv2Window*>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams);
    ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(window));
    window->window_.store(hwnd);
  }
  auto* window = reinterpret_cast<Wv2Window*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (window == nullptr) return ::DefWindowProcW(hwnd, msg, wp, lp);
  return window->handle(hwnd, msg, wp, lp);
}

// Works on the window the message is for: window_ is cleared at WM_DESTROY,
// and WM_NCDESTROY and the rest still come after it.
LRESULT Wv2Window::handle(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_MOVE:
      // Pop-ups of the page (suggestions, input methods) follow the window.
      if (controller_) controller_->NotifyParentWindowPositionChanged();
      return 0;
    case WM_SIZE:
      // A minimised window's web view stops drawing; it shows again on restore.
      if (wp == SIZE_MINIMIZED) {
        minimised_ = true;
        if (controller_) controller_->put_IsVisible(FALSE);
        return 0;
      }
      if (minimised_) {
        minimised_ = false;
        if (controller_) controller_->put_IsVisible(TRUE);
      }
      fit_web_view();
      return 0;
    case WM_GETMINMAXINFO: {
      // The smallest inner size plus the frame this style has at this DPI (a
      // minimised window's current frame is not its real one).
      const UINT dpi = ::GetDpiForWindow(hwnd);
      RECT r{0, 0, scaled(config_.window.min_width, dpi), scaled(config_.window.min_height, dpi)};
      if (!::AdjustWindowRectExForDpi(&r, WS_OVERLAPPEDWINDOW, FALSE, 0, dpi)) break;
      auto* info = reinterpret_cast<MINMAXINFO*>(lp);
      info->ptMinTrackSize.x = r.right - r.left;
      info->ptMinTrackSize.y = r.bottom - r.top;
      return 0;
    }
    case WM_DPICHANGED: {
      const RECT* r = reinterpret_cast<const RECT*>(lp);
      ::SetWindowPos(hwnd, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_SETTINGCHANGE:
      if (lp != 0 && std::wstring_view(reinterpret_cast<const wchar_t*>(lp)) == L"ImmersiveColorSet")
        follow_app_theme(hwnd);
      break;
    case WM_SETFOCUS:
      if (controller_) controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
      return 0;
    case WM_DESTROY:
      // The loop ends once the browser has let go of the data folder: a copy
      // started next (a restart, an update, the elevated relaunch) may then
      // use it at once.
      bridge_.on_window_closed();
      window_.store(nullptr);
      release_browser([this] { ::PostQuitMessage(exit_code_); });
      return 0;
    default:
      break;
  }
  return ::DefWindowProcW(hwnd, msg, wp, lp);
}

LRESULT CALLBACK Wv2Window::dispatcher_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  auto* window = reinterpret_cast<Wv2Window*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  // Once the launcher is failing, queued work is dropped (the bridge's
  // flushes, the deadline): the failure's box is the last thing it does.
  const bool dropped = window != nullptr && window->failing_;
  switch (msg) {
    case kFatal:
      if (window != nullptr) window->show_failure();
      return 0;
    case kRunNow: {
      std::unique_ptr<std::function<void()>> fn(reinterpret_cast<std::function<void()>*>(lp));
      if (!dropped) (*fn)();
      return 0;
    }
    case kRunLater:
      // The timer's ID is the function itself.
      if (!::SetTimer(hwnd, static_cast<UINT_PTR>(lp), static_cast<UINT>(wp), nullptr))
        delete reinterpret_cast<std::function<void()>*>(lp);
      return 0;
    case WM_TIMER: {
      ::KillTimer(hwnd, wp);
      std::unique_ptr<std::function<void()>> fn(reinterpret_cast<std::function<void()>*>(wp));
      if (!dropped) (*fn)();
      return 0;
    }
    default:
      return ::DefWindowProcW(hwnd, msg, wp, lp);
  }
}

// ---- page host ------------------------------------------------------------

void Wv2Window::post_to_ui(std::function<void()> fn, std::chrono::milliseconds delay) {
  auto* heap = new std::function<void()>(std::move(fn));
  const bool posted = delay.count() <= 0
                          ? ::PostMessageW(dispatcher_, kRunNow, 0, reinterpret_cast<LPARAM>(heap))
                          : ::PostMessageW(dispatcher_, kRunLater, static_cast<WPARAM>(delay.count()),
                                           reinterpret_cast<LPARAM>(heap));
  // Fails only once the dispatcher is gone. After WM_QUIT the post still
  // succeeds, but nothing reads the queue again: the function is never run
  // (nor freed) as the process ends.
  if (!posted) delete heap;
}

void Wv2Window::run_script(const std::string& script) {
  if (!view_ || failing_) return;
  const std::wstring source = widen(script);
  view_->ExecuteScript(source.c_str(), nullptr);
}

// ---- application handle ---------------------------------------------------

// One dialog at a time, whichever task asks: a dialog disables its owner
// while it is shown and enables it again when it closes, so a second one
// would find its owner enabled under it when the first closes.
bool Wv2Window::confirm(const MessageDialog& d) {
  std::lock_guard<std::mutex> one_at_a_time(dialogs_);
  return show_message(d.owned_by_window ? window_.load() : nullptr, d);
}

std::optional<std::string> Wv2Window::pick_folder(const FolderDialog& d) {
  std::lock_guard<std::mutex> one_at_a_time(dialogs_);
  return show_folder_dialog(window_.load(), d);
}

std::optional<std::string> Wv2Window::save_file(const SaveDialog& d) {
  std::lock_guard<std::mutex> one_at_a_time(dialogs_);
  return show_save_dialog(window_.load(), d);
}

std::string Wv2Window::replaced_processes() const {
  std::string pids = std::to_string(::GetCurrentProcessId());
  const std::uint32_t browser = browser_pid_.load();
  if (browser != 0 && browser != ::GetCurrentProcessId()) pids += "," + std::to_string(browser);
  return pids;
}

}  // namespace hm::shell
