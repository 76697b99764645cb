// A stand-in for the WebView2 runtime (which Wine cannot run): a library with
// the runtime's environment-creation export and the interfaces the launcher
// declares. It shows nothing. It records every call the launcher makes, one
// JSON line each, in the file named by HM_FAKE_WV2_LOG, and lets a test act as
// the page through WM_COPYDATA sent to its message-only window
// "hm-fake-webview2-<process id>":
//   message TEXT      the page posts TEXT (from the document shown now)
//   request URI       the page asks for URI (answered by the launcher's filter)
//   navigate URI      the page navigates to URI
//   reload            the page reloads
//   new-window URI    the page opens a new window on URI
//   no-commit URI     a navigation to URI starts but never replaces the page
//                     (a download, a 204, an error, a cancellation)
//   process-failed K  a process of kind K failed (0 the browser, 1 the page's
//                     process exited, 2 it stopped answering)
//   release           held callbacks go on (see HM_FAKE_WV2_HOLD)
// Callbacks reach the launcher asynchronously through that window's queue, on
// the thread that created the environment, as the real runtime's do.
// Failures a real runtime can have, chosen by the environment:
//   HM_FAKE_WV2_HOLD=STAGE   the callback of STAGE (environment, controller,
//                            script, navigation) is held until "release" or
//                            until the launcher's window is being destroyed
//   HM_FAKE_WV2_FAIL=STAGE[:HRESULT[:N]]  that callback reports a failure
//                            (E_FAIL unless given, as hexadecimal digits), on
//                            its first N calls in the process (always unless given)
//   HM_FAKE_WV2_CLOSE_DELAY_MS=N  closing the view takes N ms (a slow exit)
//   HM_FAKE_WV2_EXIT_DELAY_MS=N|never  the browser process ends N ms after
//                            the view is closed (at once unless given), and
//                            its environment says so (BrowserProcessExited)
//   HM_FAKE_WV2_BROWSER_PID=PID  the browser's process ID the view reports
//                            (the launcher's own unless given)
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fake-runtime-stubs.h"
#include "json-record.h"

namespace hm::fake {

namespace {

constexpr UINT kRun = WM_APP + 7;
HWND g_window = nullptr;

std::string utf8(const wchar_t* w) {
  if (w == nullptr) return {};
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  std::string s(n > 0 ? n - 1 : 0, '\0');
  if (n > 1) ::WideCharToMultiByte(CP_UTF8, 0, w, -1, s.data(), n, nullptr, nullptr);
  return s;
}

std::wstring wide(const std::string& s) {
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(n, L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

LPWSTR co_string(const std::string& s) {
  const std::wstring w = wide(s);
  auto* out = static_cast<LPWSTR>(::CoTaskMemAlloc((w.size() + 1) * sizeof(wchar_t)));
  std::copy(w.c_str(), w.c_str() + w.size() + 1, out);
  return out;
}

using hm::record::field;
using hm::record::json_string;

// One record: {"event": EVENT, "pid": …, FIELDS…}; `fields` is already JSON
// ("\"key\":value,…").
void record(const std::string& event, const std::string& fields = {}) {
  wchar_t path[MAX_PATH * 4];
  if (!::GetEnvironmentVariableW(L"HM_FAKE_WV2_LOG", path, static_cast<DWORD>(std::size(path)))) return;
  std::string line =
      "{\"event\":" + json_string(event) + ",\"pid\":" + std::to_string(::GetCurrentProcessId());
  if (!fields.empty()) line += "," + fields;
  line += "}\n";
  HANDLE f = ::CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  ::WriteFile(f, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
  ::CloseHandle(f);
}

// The parent window's icons are read here, in the launcher's process: a
// test process cannot read another process's icons under Wine. Records the
// icon's width and the colours at its corner and centre as "R,G,B".
std::string icon_fields(const char* key, LONG_PTR handle) {
  const std::string k(key);
  auto icon = reinterpret_cast<HICON>(handle);
  ICONINFO info{};
  if (icon == nullptr || !::GetIconInfo(icon, &info)) return field((k + "Width").c_str(), 0);
  BITMAP bm{};
  ::GetObjectW(info.hbmColor, sizeof bm, &bm);
  const int w = bm.bmWidth;
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = w;
  bi.bmiHeader.biHeight = -w;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  std::vector<unsigned char> bgra(static_cast<std::size_t>(w) * w * 4);
  HDC dc = ::GetDC(nullptr);
  ::GetDIBits(dc, info.hbmColor, 0, static_cast<UINT>(w), bgra.data(), &bi, DIB_RGB_COLORS);
  ::ReleaseDC(nullptr, dc);
  ::DeleteObject(info.hbmColor);
  ::DeleteObject(info.hbmMask);
  auto colour = [&](int x, int y) {
    const unsigned char* p = &bgra[static_cast<std::size_t>((y * w + x) * 4)];
    return std::to_string(p[2]) + "," + std::to_string(p[1]) + "," + std::to_string(p[0]);
  };
  return field((k + "Width").c_str(), w) + "," + field((k + "Corner").c_str(), colour(1, 1)) + "," +
         field((k + "Centre").c_str(), colour(w / 2, w / 2));
}

// A window class's background brush as "R,G,B" (empty: none or a system colour).
std::string brush_colour(LONG_PTR handle) {
  LOGBRUSH brush{};
  if (handle <= 0x40 || !::GetObjectW(reinterpret_cast<HBRUSH>(handle), sizeof brush, &brush)) return {};
  return std::to_string(GetRValue(brush.lbColor)) + "," + std::to_string(GetGValue(brush.lbColor)) + "," +
         std::to_string(GetBValue(brush.lbColor));
}

// Runs `fn` later from the window's queue.
void later(std::function<void()> fn) {
  ::PostMessageW(g_window, kRun, 0, reinterpret_cast<LPARAM>(new std::function<void()>(std::move(fn))));
}

std::string env_text(const wchar_t* name) {
  wchar_t value[256] = {};
  if (!::GetEnvironmentVariableW(name, value, static_cast<DWORD>(std::size(value)))) return {};
  return utf8(value);
}

// The failure chosen for this call of `stage` (S_OK: none).
HRESULT failure_for(const std::string& stage) {
  static std::map<std::string, unsigned long> calls;
  const unsigned long call = ++calls[stage];
  const std::string chosen = env_text(L"HM_FAKE_WV2_FAIL");
  const auto first = chosen.find(':');
  if (chosen.substr(0, first) != stage) return S_OK;
  if (first == std::string::npos) return E_FAIL;
  const auto second = chosen.find(':', first + 1);
  if (second != std::string::npos && call > std::stoul(chosen.substr(second + 1))) return S_OK;
  return static_cast<HRESULT>(std::stoul(chosen.substr(first + 1, second - first - 1), nullptr, 16));
}

// Runs `fn` from the window's queue `ms` milliseconds from now.
void after(UINT ms, std::function<void()> fn) {
  auto* heap = new std::function<void()>(std::move(fn));
  ::SetTimer(g_window, reinterpret_cast<UINT_PTR>(heap), ms, nullptr);
}

std::vector<std::function<void()>> g_held;

void release_held() {
  if (g_held.empty()) return;
  record("released", field("count", static_cast<long long>(g_held.size())));
  for (auto& fn : g_held) later(std::move(fn));
  g_held.clear();
}

// Runs the callback of `stage` later, or holds it back when the test asks.
void deliver(const std::string& stage, std::function<void()> fn) {
  if (env_text(L"HM_FAKE_WV2_HOLD") == stage) {
    record("held", field("stage", stage));
    g_held.push_back(std::move(fn));
    return;
  }
  later(std::move(fn));
}

// The launcher's window is being destroyed: held callbacks arrive now, after
// the window is gone but before its loop has ended, as a late runtime's do.
LRESULT CALLBACK watch_windows(int code, WPARAM wp, LPARAM lp) {
  const auto* call = reinterpret_cast<const CWPSTRUCT*>(lp);
  if (code == HC_ACTION && call->message == WM_DESTROY) {
    wchar_t name[64] = {};
    ::GetClassNameW(call->hwnd, name, 64);
    if (std::wstring_view(name) == L"HarrowmereWindow") release_held();
  }
  return ::CallNextHookEx(nullptr, code, wp, lp);
}

template <class Base, const GUID&... Iids>
class Object : public Base {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (riid == IID_IUnknown || ((riid == Iids) || ...)) {
      *out = static_cast<Base*>(this);
      this->AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

 protected:
  virtual ~Object() = default;

 private:
  ULONG refs_ = 1;
};

// A handler the launcher registered, kept with one reference.
template <class H>
struct Handlers {
  std::vector<H*> list;
  HRESULT add(H* h, EventRegistrationToken* token) {
    if (h == nullptr) return E_INVALIDARG;
    h->AddRef();
    list.push_back(h);
    if (token) token->value = static_cast<std::int64_t>(list.size());
    return S_OK;
  }
  // Tokens stay valid: a removed handler leaves an empty place.
  HRESULT remove(EventRegistrationToken token) {
    if (token.value < 1 || token.value > static_cast<std::int64_t>(list.size())) return E_INVALIDARG;
    H*& h = list[static_cast<std::size_t>(token.value - 1)];
    if (h) h->Release();
    h = nullptr;
    return S_OK;
  }
};

class Settings final : public Object<ICoreWebView2Settings3Base, IID_ICoreWebView2Settings,
                                     IID_ICoreWebView2Settings2, IID_ICoreWebView2Settings3> {
 public:
  HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL enabled) override {
    record("zoom-control", field("enabled", enabled ? 1 : 0));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_AreBrowserAcceleratorKeysEnabled(BOOL enabled) override {
    record("browser-accelerator-keys", field("enabled", enabled ? 1 : 0));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL enabled) override {
    record("dev-tools", field("enabled", enabled ? 1 : 0));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL enabled) override {
    record("default-context-menus", field("enabled", enabled ? 1 : 0));
    return S_OK;
  }
};

class Response final
    : public Object<ICoreWebView2WebResourceResponseBase, IID_ICoreWebView2WebResourceResponse> {
 public:
  std::string body;
  int status = 0;
  std::string reason;
  std::string headers;
};

class Request final
    : public Object<ICoreWebView2WebResourceRequestBase, IID_ICoreWebView2WebResourceRequest> {
 public:
  explicit Request(std::string uri) : uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    *uri = co_string(uri_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* method) override {
    *method = co_string("GET");
    return S_OK;
  }

 private:
  std::string uri_;
};

class ResourceArgs final : public Object<ICoreWebView2WebResourceRequestedEventArgsBase,
                                         IID_ICoreWebView2WebResourceRequestedEventArgs> {
 public:
  explicit ResourceArgs(std::string uri) : request_(new Request(std::move(uri))) {}
  ~ResourceArgs() override {
    request_->Release();
    if (response_) response_->Release();
  }
  HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) override {
    request_->AddRef();
    *request = request_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) override {
    if (response) response->AddRef();
    if (response_) response_->Release();
    response_ = static_cast<Response*>(response);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* c) override {
    *c = COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL;
    return S_OK;
  }
  Response* response() const { return response_; }

 private:
  Request* request_;
  Response* response_ = nullptr;
};

class NavigationArgs final : public Object<ICoreWebView2NavigationStartingEventArgsBase,
                                           IID_ICoreWebView2NavigationStartingEventArgs> {
 public:
  NavigationArgs(std::string uri, std::uint64_t id) : uri_(std::move(uri)), id_(id) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    *uri = co_string(uri_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* v) override {
    *v = FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* v) override {
    *v = FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* cancel) override {
    *cancel = cancel_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) override {
    cancel_ = cancel;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override {
    *id = id_;
    return S_OK;
  }
  bool cancelled() const { return cancel_ != FALSE; }

 private:
  std::string uri_;
  std::uint64_t id_;
  BOOL cancel_ = FALSE;
};

class NewWindowArgs final : public Object<ICoreWebView2NewWindowRequestedEventArgsBase,
                                          IID_ICoreWebView2NewWindowRequestedEventArgs> {
 public:
  explicit NewWindowArgs(std::string uri) : uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    *uri = co_string(uri_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override {
    handled_ = handled;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) override {
    *handled = handled_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* v) override {
    *v = TRUE;
    return S_OK;
  }
  bool handled() const { return handled_ != FALSE; }

 private:
  std::string uri_;
  BOOL handled_ = FALSE;
};

class MessageArgs final : public Object<ICoreWebView2WebMessageReceivedEventArgsBase,
                                        IID_ICoreWebView2WebMessageReceivedEventArgs> {
 public:
  MessageArgs(std::string source, std::string text) : source_(std::move(source)), text_(std::move(text)) {}
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) override {
    *source = co_string(source_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* json) override {
    *json = co_string(json_string(text_));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* text) override {
    *text = co_string(text_);
    return S_OK;
  }

 private:
  std::string source_;
  std::string text_;
};

class ProcessFailedArgs final
    : public Object<ICoreWebView2ProcessFailedEventArgs, IID_ICoreWebView2ProcessFailedEventArgs> {
 public:
  explicit ProcessFailedArgs(int kind) : kind_(kind) {}
  HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* kind) override {
    *kind = static_cast<COREWEBVIEW2_PROCESS_FAILED_KIND>(kind_);
    return S_OK;
  }

 private:
  int kind_;
};

class WebView final : public Object<ICoreWebView2Base, IID_ICoreWebView2> {
 public:
  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) override {
    settings_->AddRef();
    *settings = settings_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) override {
    *uri = co_string(source_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
    record("navigate", field("uri", utf8(uri)));
    const std::string target = utf8(uri);
    deliver("navigation", [this, target] { navigate(target); });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* h,
                                                   EventRegistrationToken* t) override {
    return navigation_starting_.add(h, t);
  }
  HRESULT STDMETHODCALLTYPE add_FrameNavigationStarting(ICoreWebView2NavigationStartingEventHandler* h,
                                                        EventRegistrationToken* t) override {
    return frame_navigation_starting_.add(h, t);
  }
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override {
    record("add-script", field("script", utf8(script)));
    const std::wstring id = L"script-" + std::to_wstring(++scripts_);
    if (handler) {
      handler->AddRef();
      const HRESULT result = failure_for("script");
      deliver("script", [handler, id, result] {
        handler->Invoke(result, SUCCEEDED(result) ? id.c_str() : nullptr);
        handler->Release();
      });
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script,
                                          ICoreWebView2ExecuteScriptCompletedHandler*) override {
    record("execute-script", field("script", utf8(script)));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Reload() override {
    record("reload-called");
    later([this] { navigate(source_); });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* h,
                                              EventRegistrationToken* t) override {
    return process_failed_.add(h, t);
  }
  HRESULT STDMETHODCALLTYPE get_BrowserProcessId(UINT32* pid) override {
    const std::string chosen = env_text(L"HM_FAKE_WV2_BROWSER_PID");
    *pid = chosen.empty() ? ::GetCurrentProcessId() : static_cast<UINT32>(std::stoul(chosen));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) override {
    record("post-json", field("json", utf8(json)));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR text) override {
    record("post-string", field("text", utf8(text)));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* h,
                                                   EventRegistrationToken* t) override {
    return web_message_.add(h, t);
  }
  HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* h,
                                                   EventRegistrationToken* t) override {
    return new_window_.add(h, t);
  }
  HRESULT STDMETHODCALLTYPE add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler* h,
                                                     EventRegistrationToken* t) override {
    return resource_requested_.add(h, t);
  }
  HRESULT STDMETHODCALLTYPE
  AddWebResourceRequestedFilter(const LPCWSTR uri, const COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override {
    record("resource-filter", field("uri", utf8(uri)) + "," + field("context", context));
    filters_.push_back(utf8(uri));
    return S_OK;
  }

  // What the page does, driven by the test.
  void navigate(const std::string& uri) {
    auto* args = new NavigationArgs(uri, ++navigations_);
    for (auto* h : navigation_starting_.list) h->Invoke(this, args);
    const bool cancelled = args->cancelled();
    args->Release();
    record("navigation", field("uri", uri) + "," + field("cancelled", cancelled ? 1 : 0));
    if (!cancelled) source_ = uri;
  }
  // A navigation that starts and is allowed but never replaces the page.
  void navigate_without_commit(const std::string& uri) {
    auto* args = new NavigationArgs(uri, ++navigations_);
    for (auto* h : navigation_starting_.list) h->Invoke(this, args);
    record("navigation", field("uri", uri) + "," + field("cancelled", args->cancelled() ? 1 : 0) + "," +
                             field("committed", 0));
    args->Release();
  }
  void process_failed(int kind) {
    auto* args = new ProcessFailedArgs(kind);
    for (auto* h : process_failed_.list) h->Invoke(this, args);
    args->Release();
  }
  void request(const std::string& uri) {
    bool filtered = false;
    for (const std::string& f : filters_) {
      const std::string prefix = f.substr(0, f.find('*'));
      filtered = filtered || uri.rfind(prefix, 0) == 0;
    }
    if (!filtered) {
      record("response", field("uri", uri) + "," + field("filtered", 0));
      return;
    }
    auto* args = new ResourceArgs(uri);
    for (auto* h : resource_requested_.list) h->Invoke(this, args);
    if (Response* r = args->response()) {
      // FNV-1a, so the test can compare the body with the file it expects.
      std::uint64_t hash = 14695981039346656037ull;
      for (unsigned char c : r->body) hash = (hash ^ c) * 1099511628211ull;
      record("response", field("uri", uri) + "," + field("filtered", 1) + "," + field("status", r->status) +
                             "," + field("reason", r->reason) + "," + field("headers", r->headers) + "," +
                             field("size", static_cast<long long>(r->body.size())) + "," +
                             field("fnv", std::to_string(hash)));
    } else {
      record("response", field("uri", uri) + "," + field("filtered", 1) + "," + field("status", 0));
    }
    args->Release();
  }
  void message(const std::string& text) {
    auto* args = new MessageArgs(source_, text);
    for (auto* h : web_message_.list) h->Invoke(this, args);
    args->Release();
  }
  void new_window(const std::string& uri) {
    auto* args = new NewWindowArgs(uri);
    for (auto* h : new_window_.list) h->Invoke(this, args);
    record("new-window", field("uri", uri) + "," + field("handled", args->handled() ? 1 : 0));
    args->Release();
  }
  const std::string& source() const { return source_; }

 private:
  Settings* settings_ = new Settings();
  std::string source_ = "about:blank";
  std::vector<std::string> filters_;
  int scripts_ = 0;
  std::uint64_t navigations_ = 0;
  Handlers<ICoreWebView2NavigationStartingEventHandler> navigation_starting_;
  Handlers<ICoreWebView2NavigationStartingEventHandler> frame_navigation_starting_;
  Handlers<ICoreWebView2WebMessageReceivedEventHandler> web_message_;
  Handlers<ICoreWebView2NewWindowRequestedEventHandler> new_window_;
  Handlers<ICoreWebView2WebResourceRequestedEventHandler> resource_requested_;
  Handlers<ICoreWebView2ProcessFailedEventHandler> process_failed_;
};

WebView* g_view = nullptr;

class ExitedArgs final : public Object<ICoreWebView2BrowserProcessExitedEventArgs,
                                       IID_ICoreWebView2BrowserProcessExitedEventArgs> {
 public:
  explicit ExitedArgs(UINT32 pid) : pid_(pid) {}
  HRESULT STDMETHODCALLTYPE
  get_BrowserProcessExitKind(COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND* kind) override {
    *kind = COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND_NORMAL;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_BrowserProcessId(UINT32* pid) override {
    *pid = pid_;
    return S_OK;
  }

 private:
  UINT32 pid_;
};

class Environment;
// The browser process of `env` ends (its view was closed), as the runtime says.
void browser_exits(Environment* env);

class Controller final
    : public Object<ICoreWebView2ControllerBase, IID_ICoreWebView2Controller, IID_ICoreWebView2Controller2> {
 public:
  Controller(HWND parent, Environment* env);
  ~Controller() override;
  HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* v) override {
    *v = visible_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL v) override {
    visible_ = v;
    record("visible", field("visible", v ? 1 : 0));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Bounds(RECT* r) override {
    *r = bounds_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT r) override {
    bounds_ = r;
    record("bounds", field("left", r.left) + "," + field("top", r.top) + "," + field("right", r.right) + "," +
                         field("bottom", r.bottom));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_ZoomFactor(double z) override {
    record("zoom-factor", field("percent", static_cast<long long>(z * 100)));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) override {
    record("move-focus", field("reason", reason));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* parent) override {
    *parent = parent_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Close() override {
    record("close");
    if (const std::string delay = env_text(L"HM_FAKE_WV2_CLOSE_DELAY_MS"); !delay.empty()) {
      ::Sleep(static_cast<DWORD>(std::stoul(delay)));
      record("closed");
    }
    if (!closed_) browser_exits(env_);
    closed_ = true;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override {
    record("parent-moved");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(COREWEBVIEW2_COLOR c) override {
    record("default-background", field("argb", std::to_string(c.A) + "," + std::to_string(c.R) + "," +
                                                   std::to_string(c.G) + "," + std::to_string(c.B)));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** view) override {
    g_view->AddRef();
    *view = g_view;
    return S_OK;
  }

 private:
  HWND parent_;
  Environment* env_;
  bool closed_ = false;
  BOOL visible_ = TRUE;
  RECT bounds_{};
};

class Environment final : public Object<ICoreWebView2EnvironmentBase, IID_ICoreWebView2Environment,
                                        IID_ICoreWebView2Environment2, IID_ICoreWebView2Environment3,
                                        IID_ICoreWebView2Environment4, IID_ICoreWebView2Environment5> {
 public:
  HRESULT STDMETHODCALLTYPE add_BrowserProcessExited(ICoreWebView2BrowserProcessExitedEventHandler* h,
                                                     EventRegistrationToken* t) override {
    record("watch-browser");
    return exited_.add(h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_BrowserProcessExited(EventRegistrationToken t) override {
    return exited_.remove(t);
  }
  void exited() {
    UINT32 pid = ::GetCurrentProcessId();
    if (const std::string chosen = env_text(L"HM_FAKE_WV2_BROWSER_PID"); !chosen.empty())
      pid = static_cast<UINT32>(std::stoul(chosen));
    record("browser-exited", field("browserPid", static_cast<long long>(pid)));
    auto* args = new ExitedArgs(pid);
    for (auto* h : exited_.list) {
      if (h) h->Invoke(this, args);
    }
    args->Release();
  }

  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
    char title[256] = {};
    ::GetWindowTextA(parent, title, sizeof title);
    record("create-controller",
           field("parentTitle", title) + "," +
               icon_fields("smallIcon", ::SendMessageW(parent, WM_GETICON, ICON_SMALL, 0)) + "," +
               icon_fields("bigIcon", ::SendMessageW(parent, WM_GETICON, ICON_BIG, 0)) + "," +
               icon_fields("classIcon", ::GetClassLongPtrW(parent, GCLP_HICON)) + "," +
               field("classBackground", brush_colour(::GetClassLongPtrW(parent, GCLP_HBRBACKGROUND))));
    if (handler == nullptr) return E_INVALIDARG;
    handler->AddRef();
    const HRESULT result = failure_for("controller");
    AddRef();
    deliver("controller", [this, handler, parent, result] {
      if (FAILED(result)) {
        handler->Invoke(result, nullptr);
      } else {
        g_view = new WebView();
        auto* controller = new Controller(parent, this);
        handler->Invoke(S_OK, controller);
        controller->Release();
      }
      handler->Release();
      Release();
    });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason,
                                                      LPCWSTR headers,
                                                      ICoreWebView2WebResourceResponse** out) override {
    auto* r = new Response();
    r->status = status;
    r->reason = utf8(reason);
    r->headers = utf8(headers);
    if (content) {
      char buf[65536];
      ULONG got = 0;
      while (SUCCEEDED(content->Read(buf, sizeof buf, &got)) && got > 0) r->body.append(buf, got);
    }
    *out = r;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* version) override {
    *version = co_string("120.0.1150.1");
    return S_OK;
  }

 private:
  Handlers<ICoreWebView2BrowserProcessExitedEventHandler> exited_;
};

Controller::Controller(HWND parent, Environment* env) : parent_(parent), env_(env) { env_->AddRef(); }

Controller::~Controller() { env_->Release(); }

void browser_exits(Environment* env) {
  const std::string delay = env_text(L"HM_FAKE_WV2_EXIT_DELAY_MS");
  if (delay == "never") return;
  env->AddRef();
  after(delay.empty() ? 0 : static_cast<UINT>(std::stoul(delay)), [env] {
    env->exited();
    env->Release();
  });
}

// The test's commands, run from the queue after the sender has gone on.
void command(const std::string& text) {
  const auto space = text.find(' ');
  const std::string verb = text.substr(0, space);
  const std::string arg = space == std::string::npos ? std::string() : text.substr(space + 1);
  record("command", field("verb", verb) + "," + field("arg", arg));
  if (verb == "release") release_held();
  if (g_view == nullptr) return;
  if (verb == "message") g_view->message(arg);
  if (verb == "request") g_view->request(arg);
  if (verb == "navigate") g_view->navigate(arg);
  if (verb == "reload") g_view->navigate(g_view->source());
  if (verb == "new-window") g_view->new_window(arg);
  if (verb == "no-commit") g_view->navigate_without_commit(arg);
  if (verb == "process-failed") g_view->process_failed(std::stoi(arg));
}

LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == kRun) {
    std::unique_ptr<std::function<void()>> fn(reinterpret_cast<std::function<void()>*>(lp));
    (*fn)();
    return 0;
  }
  if (msg == WM_TIMER) {
    ::KillTimer(hwnd, wp);
    std::unique_ptr<std::function<void()>> fn(reinterpret_cast<std::function<void()>*>(wp));
    (*fn)();
    return 0;
  }
  if (msg == WM_COPYDATA) {
    const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lp);
    std::string text(static_cast<const char*>(data->lpData), data->cbData);
    later([text] { command(text); });
    return TRUE;
  }
  return ::DefWindowProcW(hwnd, msg, wp, lp);
}

}  // namespace

}  // namespace hm::fake

extern "C" __declspec(dllexport) HRESULT STDMETHODCALLTYPE CreateWebViewEnvironmentWithOptionsInternal(
    bool check, int runtime_kind, PCWSTR user_data_folder, IUnknown* options,
    hm::wv2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  using namespace hm::fake;
  wchar_t module[MAX_PATH * 4] = {};
  ::GetModuleFileNameW(nullptr, module, static_cast<DWORD>(std::size(module)));
  // Which copy of the runtime the launcher loaded.
  wchar_t library[MAX_PATH * 4] = {};
  HMODULE self = nullptr;
  ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&CreateWebViewEnvironmentWithOptionsInternal), &self);
  ::GetModuleFileNameW(self, library, static_cast<DWORD>(std::size(library)));
  // The runtime's own variables it would read from the host's environment.
  std::string variables;
  if (wchar_t* env = ::GetEnvironmentStringsW()) {
    for (const wchar_t* e = env; *e; e += std::wcslen(e) + 1) {
      if (::_wcsnicmp(e, L"WEBVIEW2_", 9) == 0) {
        const std::wstring entry(e);
        variables += (variables.empty() ? "" : " ") + utf8(entry.substr(0, entry.find(L'=')).c_str());
      }
    }
    ::FreeEnvironmentStringsW(env);
  }
  record("create-environment", field("check", check ? 1 : 0) + "," + field("runtimeKind", runtime_kind) +
                                   "," + field("variables", variables) + "," +
                                   field("userDataFolder", utf8(user_data_folder)) + "," +
                                   field("options", options ? 1 : 0) + "," + field("exe", utf8(module)) +
                                   "," + field("library", utf8(library)));
  if (handler == nullptr) return E_INVALIDARG;
  // A launcher that creates its web view again keeps talking to the same window.
  if (g_window == nullptr) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = window_proc;
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.lpszClassName = L"HmFakeWebView2";
    ::RegisterClassExW(&wc);
    const std::wstring title = L"hm-fake-webview2-" + std::to_wstring(::GetCurrentProcessId());
    g_window = ::CreateWindowExW(0, wc.lpszClassName, title.c_str(), 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                 wc.hInstance, nullptr);
    if (g_window == nullptr) return HRESULT_FROM_WIN32(::GetLastError());
    // Messages from a test process at a lower integrity level still arrive.
    ::ChangeWindowMessageFilterEx(g_window, WM_COPYDATA, MSGFLT_ALLOW, nullptr);
    ::SetWindowsHookExW(WH_CALLWNDPROC, watch_windows, nullptr, ::GetCurrentThreadId());
  }
  handler->AddRef();
  const HRESULT result = failure_for("environment");
  deliver("environment", [handler, result] {
    if (FAILED(result)) {
      handler->Invoke(result, nullptr);
      handler->Release();
      return;
    }
    auto* env = new Environment();
    handler->Invoke(S_OK, env);
    env->Release();
    handler->Release();
  });
  return S_OK;
}
