#include "shell/wkg-window.h"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "platform/platform.h"
#include "shell/embedded.h"
#include "shell/main-thread.h"
#include "shell/window-icon.h"
#include "shell/wkg-dialogs.h"
#include "state/settings.h"

namespace hm::shell {

namespace {

// The same name has to appear in the signal detail, in the handler registration and in the page's
// window.webkit.messageHandlers lookup; a mismatch loses the page's messages.
constexpr const char* kHandlerName = "harrowmere";

std::string origin_prefix() { return std::string(kPageOrigin) + "/"; }

// Documents the window may show: the app's own origin, and the empty
// documents a frame of the app starts with. Everything else is never loaded.
bool allowed_address(std::string_view uri) {
  // The two about: addresses must match whole, so about:blank#top is refused.
  return std::string_view(uri).starts_with(origin_prefix()) || uri == "about:blank" || uri == "about:srcdoc";
}

void serve(WebKitURISchemeRequest* request, gpointer) {
  const std::string_view uri = webkit_uri_scheme_request_get_uri(request);
  const char* raw_path = webkit_uri_scheme_request_get_path(request);
  std::string path = raw_path ? raw_path : "/";
  if (path.empty() || path == "/") path = "/index.html";
  const EmbeddedFile* file =
      std::string_view(uri).starts_with(origin_prefix()) ? find_page_file(path) : nullptr;
  if (file == nullptr) {
    static constexpr char kMissing[] = "Not found";
    // The stream neither copies nor frees its bytes, so the text is static to outlive this call.
    // Taking one off sizeof drops the final zero, leaving 9 bytes.
    GInputStream* body = g_memory_input_stream_new_from_data(kMissing, sizeof kMissing - 1, nullptr);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(body, sizeof kMissing - 1);
    webkit_uri_scheme_response_set_status(response, 404, "Not Found");
    webkit_uri_scheme_response_set_content_type(response, "text/plain");
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(body);
    return;
  }
  // Wraps the embedded bytes without a copy; they must stay in place until WebKit has read the
  // stream, which can be after this function returns.
  GInputStream* body =
      g_memory_input_stream_new_from_data(file->data, static_cast<gssize>(file->size), nullptr);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(body, static_cast<gint64>(file->size));
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  const std::string type(file->content_type);
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  // WebKit may store the file but has to ask again before it reuses the stored copy.
  soup_message_headers_append(headers, "Cache-Control", "no-cache");
  // No policy restricts the page's own scripts or fetches; frames may show
  // only the app's own documents.
  if (type == "text/html")
    soup_message_headers_append(headers, "Content-Security-Policy", "frame-src 'self'");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  // The request keeps what it still needs, so only the references made here are dropped.
  g_object_unref(response);
  g_object_unref(body);
}

// Asked before WebKit opens a window or follows a navigation, in frames as well. TRUE means the
// decision was made here; FALSE leaves it to WebKit's default, which also covers decisions about
// responses.
gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                       gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // No second window: links meant for one go through the link opener's page script.
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (uri == nullptr || !allowed_address(uri)) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;
}

// Chooses where the page's storage lives. Without a folder the program still starts, but the
// storage stays in memory and is lost at exit. The caller owns the returned manager in both cases.
WebKitWebsiteDataManager* data_manager() {
  auto folder = webview_storage_folder();
  if (!folder) {
    std::fprintf(stderr, "harrowmere-launcher: web storage will not persist: %s\n", folder.error().c_str());
    return webkit_website_data_manager_new_ephemeral();
  }
  const std::filesystem::path base = *folder;
  const std::string data = (base / "data").string();
  const std::string cache = (base / "cache").string();
  return webkit_website_data_manager_new("base-data-directory", data.c_str(), "base-cache-directory",
                                         cache.c_str(), nullptr);
}

}  // namespace

// Creates no widgets, because GTK is not initialised until run().
WkgWindow::WkgWindow(std::vector<std::string> launch_args, bool automation)
    : WindowBase(std::move(launch_args)), automation_(automation) {}

WkgWindow::~WkgWindow() = default;

// The order matters: later steps read the stored configuration, GTK must be initialised before a
// widget is made, setup runs before the window exists, and the view is packed into that window.
int WkgWindow::run(ShellConfig config) {
  config_ = std::move(config);
  mark_main_thread();
  GError* error = nullptr;
  // Unlike gtk_init, this call reports failure instead of ending the process.
  if (!gtk_init_with_args(nullptr, nullptr, nullptr, nullptr, nullptr, &error)) {
    fatal(error ? error->message : "cannot initialise GTK (is a display available?)");
  }
  g_set_prgname("harrowmere-launcher");
  g_set_application_name(config_.launcher.product_name.c_str());
  run_setup();
  create_window();
  create_web_view();
  const std::string entry = std::string(kPageOrigin) + config_.window.entry;
  webkit_web_view_load_uri(view_, entry.c_str());
  gtk_widget_show_all(window_);
  gtk_window_present(GTK_WINDOW(window_));
  gtk_main();
  // The window still exists if quit() was called directly. Destroying it runs the "destroy"
  // handler, whose own quit() returns at once because quitting_ is set, so gtk_main_quit is not
  // called outside the loop.
  if (window_ != nullptr) gtk_widget_destroy(window_);
  return exit_code_;
}

void WkgWindow::create_window() {
  const WindowSettings& w = config_.window;
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_set_name(window_, w.label.c_str());
  GtkWindow* native = GTK_WINDOW(window_);
  gtk_window_set_title(native, w.title.c_str());
  gtk_window_set_default_size(native, w.width, w.height);
  // Only the two minimum fields count, since GDK_HINT_MIN_SIZE is the only flag passed; the rest
  // stay zero and are ignored.
  GdkGeometry hints{};
  hints.min_width = w.min_width;
  hints.min_height = w.min_height;
  gtk_window_set_geometry_hints(native, nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(native, TRUE);
  // The pixbuf points into these pixels without copying them, so they are static. Each row is
  // kIconSize * 4 bytes: red, green, blue and alpha, one byte each.
  static const IconPixels kIcon = window_icon_pixels();
  GdkPixbuf* icon = gdk_pixbuf_new_from_data(kIcon.data(), GDK_COLORSPACE_RGB, TRUE, 8, kIconSize, kIconSize,
                                             kIconSize * 4, nullptr, nullptr);
  gtk_window_set_icon(native, icon);
  g_object_unref(icon);
  // Every way of closing ends here. Passing the current exit_code_ to quit() keeps a code that was
  // set earlier, or 0 after a plain close.
  g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                     auto* window = static_cast<WkgWindow*>(self);
                     window->bridge_.on_window_closed();
                     window->window_ = nullptr;
                     window->view_ = nullptr;
                     window->quit(window->exit_code_);
                   }),
                   this);
}

// The context, scheme handler and content manager are prepared first, because the view takes its
// context and manager only while it is constructed.
void WkgWindow::create_web_view() {
  WebKitWebsiteDataManager* data = data_manager();
  context_ = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  const std::string scheme(kScheme);
  webkit_web_context_register_uri_scheme(context_, scheme.c_str(), serve, nullptr, nullptr);
  // Makes WebKit treat the page as a secure context, as it would an https page.
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context_),
                                                        scheme.c_str());
  if (automation_) {
    webkit_web_context_set_automation_allowed(context_, TRUE);
    g_signal_connect(context_, "automation-started",
                     G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
                       WebKitApplicationInfo* info = webkit_application_info_new();
                       webkit_application_info_set_name(info, "Harrowmere");
                       webkit_automation_session_set_application_info(session, info);
                       webkit_application_info_unref(info);
                       g_signal_connect(session, "create-web-view",
                                        G_CALLBACK(+[](WebKitAutomationSession*, gpointer window) {
                                          // The session is given the existing view instead of a
                                          // new one. view_ is read when the signal fires; at the
                                          // time of connecting it is still null.
                                          return static_cast<WkgWindow*>(window)->view_;
                                        }),
                                        self);
                     }),
                     this);
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  for (const std::string& name : bridge_.page_scripts()) {
    const EmbeddedFile* file = find_service_script(name);
    // A service that names a script which was not embedded stops the start-up, before the page can
    // run without it.
    if (file == nullptr) fatal("no page script " + name);
    const std::string source(file->text());
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }
  // Connected before the handler is registered, so that no message can arrive in between unheard.
  g_signal_connect(content, (std::string("script-message-received::") + kHandlerName).c_str(),
                   G_CALLBACK(on_script_message), this);
  webkit_user_content_manager_register_script_message_handler(content, kHandlerName);

  // These properties can be set only at construction, hence g_object_new with a property list.
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager",
                                       content, "is-controlled-by-automation", automation_ ? TRUE : FALSE,
                                       nullptr));
  g_object_unref(content);
  // The inspector would hand whoever sits at the keyboard a console that
  // calls every command: only a developer's build has it.
  g_object_set(webkit_web_view_get_settings(view_), "enable-developer-extras",
               config_.window.developer_tools ? TRUE : FALSE, nullptr);
  // The view would show the empty document that precedes the page in its
  // default white first; the page paints its own opaque background over the
  // whole view, so the view paints none.
  const GdkRGBA none{0, 0, 0, 0};
  webkit_web_view_set_background_color(view_, &none);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(decide_policy), nullptr);
  // Frames of the old document are gone once a new one is committed: only
  // then may another document say it is ready.
  g_signal_connect(view_, "load-changed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                     if (event == WEBKIT_LOAD_COMMITTED)
                       static_cast<WkgWindow*>(self)->bridge_.on_navigation_started();
                   }),
                   this);
  // The page asks to close (or the WebDriver session ends): close the window.
  g_signal_connect(view_, "close", G_CALLBACK(+[](WebKitWebView*, gpointer self) {
                     auto* window = static_cast<WkgWindow*>(self);
                     // Destroying the window triggers its "destroy" handler, which ends the main
                     // loop.
                     if (window->window_ != nullptr) gtk_widget_destroy(window->window_);
                   }),
                   this);
  // The window takes over the view's floating reference, so the view goes away with it.
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
}

// The first call wins: after quit(3), the quit() made by the closing window changes nothing.
void WkgWindow::quit(int code) {
  if (quitting_) return;
  quitting_ = true;
  exit_code_ = code;
  gtk_main_quit();
}

// ---- bridge ---------------------------------------------------------------

bool WkgWindow::origin_is_ours() const {
  // Judges by the address of the top document; no view or no address yet counts as foreign.
  if (view_ == nullptr) return false;
  const char* uri = webkit_web_view_get_uri(view_);
  return uri != nullptr && std::string_view(uri).starts_with(origin_prefix());
}

void WkgWindow::on_script_message(void*, void* result, void* self) {
  auto* window = static_cast<WkgWindow*>(self);
  // Only the window's own page may call anything. Other origins are never
  // loaded at all (see decide_policy), so the document shown is the sender.
  if (!window->origin_is_ours()) return;
  JSCValue* value = webkit_javascript_result_get_js_value(static_cast<WebKitJavascriptResult*>(result));
  // Values other than strings are dropped, not converted.
  if (!jsc_value_is_string(value)) return;
  gchar* text = jsc_value_to_string(value);
  window->bridge_.on_page_message(text);
  g_free(text);
}

void WkgWindow::post_to_ui(std::function<void()> fn, std::chrono::milliseconds delay) {
  run_on_main_after(std::move(fn), delay);
}

// Nothing waits for the script: without a callback its result and errors go unreported. Scripts
// that come after the window has closed are dropped.
void WkgWindow::run_script(const std::string& script) {
  if (view_ == nullptr) return;
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

// ---- application handle ---------------------------------------------------

GtkWindow* WkgWindow::parent_window() const { return window_ != nullptr ? GTK_WINDOW(window_) : nullptr; }

// The dialogs ask for their parent on the main thread, where the window is
// shown and taken away; a background task never reads it.
bool WkgWindow::confirm(const MessageDialog& d) {
  return show_message_dialog([this] { return parent_window(); }, d);
}

std::optional<std::string> WkgWindow::pick_folder(const FolderDialog& d) {
  return show_folder_dialog([this] { return parent_window(); }, d);
}

std::optional<std::string> WkgWindow::save_file(const SaveDialog& d) {
  return show_save_dialog([this] { return parent_window(); }, d);
}

}  // namespace hm::shell
