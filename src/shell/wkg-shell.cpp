#include "wkg-shell.h"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "embedded.h"
#include "main-thread.h"
#include "platform-ops.h"
#include "platform.h"
#include "settings.h"
#include "window-icon.h"
#include "wkg-dialogs.h"

namespace hm::shell {

namespace {

constexpr std::int64_t kFrameUs = 16'000;
constexpr const char* kHandlerName = "harrowmere";

[[noreturn]] void fatal(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
  std::_Exit(101);
}

std::string origin_prefix() { return std::string(kOrigin) + "/"; }

// Documents the window may show: the app's own origin, and the empty
// documents a frame of the app starts with. Everything else is never loaded.
bool allowed_address(std::string_view uri) {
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
    GInputStream* body = g_memory_input_stream_new_from_data(kMissing, sizeof kMissing - 1, nullptr);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(body, sizeof kMissing - 1);
    webkit_uri_scheme_response_set_status(response, 404, "Not Found");
    webkit_uri_scheme_response_set_content_type(response, "text/plain");
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(body);
    return;
  }
  GInputStream* body =
      g_memory_input_stream_new_from_data(file->data, static_cast<gssize>(file->size), nullptr);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(body, static_cast<gint64>(file->size));
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  const std::string type(file->content_type);
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  soup_message_headers_append(headers, "Cache-Control", "no-cache");
  // No policy restricts the page's own scripts or fetches; frames may show
  // only the app's own documents.
  if (type == "text/html")
    soup_message_headers_append(headers, "Content-Security-Policy", "frame-src 'self'");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(body);
}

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

WebShell::WebShell(std::vector<std::string> launch_args, bool automation)
    : launch_args_(std::move(launch_args)), automation_(automation), executor_(new Executor()) {}

WebShell::~WebShell() = default;

void WebShell::add_service(std::string name, std::string page_script) {
  services_.push_back({std::move(name), std::move(page_script)});
}

void WebShell::set_setup(std::function<Result<void>(WebShell&)> setup) { setup_ = std::move(setup); }

void WebShell::set_command_handler(CommandHandler handler) { handler_ = std::move(handler); }

int WebShell::run(ShellConfig config) {
  config_ = std::move(config);
  mark_main_thread();
  GError* error = nullptr;
  if (!gtk_init_with_args(nullptr, nullptr, nullptr, nullptr, nullptr, &error)) {
    fatal(std::string("error while running the Harrowmere application: ") +
          (error ? error->message : "cannot initialise GTK (is a display available?)"));
  }
  g_set_prgname("harrowmere-launcher");
  g_set_application_name(config_.launcher.product_name.c_str());
  if (setup_) {
    auto done = setup_(*this);
    if (!done) fatal("Failed to setup app: error encountered during setup hook: " + done.error());
  }
  create_window();
  create_web_view();
  const std::string entry = std::string(kOrigin) + config_.window.entry;
  webkit_web_view_load_uri(view_, entry.c_str());
  gtk_widget_show_all(window_);
  gtk_window_present(GTK_WINDOW(window_));
  gtk_main();
  if (window_ != nullptr) gtk_widget_destroy(window_);
  return exit_code_;
}

void WebShell::create_window() {
  const WindowSettings& w = config_.window;
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_set_name(window_, w.label.c_str());
  GtkWindow* window = GTK_WINDOW(window_);
  gtk_window_set_title(window, w.title.c_str());
  gtk_window_set_default_size(window, w.width, w.height);
  GdkGeometry hints{};
  hints.min_width = w.min_width;
  hints.min_height = w.min_height;
  gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(window, TRUE);
  static const IconPixels kIcon = window_icon_pixels();
  GdkPixbuf* icon = gdk_pixbuf_new_from_data(kIcon.data(), GDK_COLORSPACE_RGB, TRUE, 8, kIconSize, kIconSize,
                                             kIconSize * 4, nullptr, nullptr);
  gtk_window_set_icon(window, icon);
  g_object_unref(icon);
  g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                     auto* shell = static_cast<WebShell*>(self);
                     shell->window_ = nullptr;
                     shell->view_ = nullptr;
                     shell->quit(shell->exit_code_);
                   }),
                   this);
}

void WebShell::create_web_view() {
  WebKitWebsiteDataManager* data = data_manager();
  context_ = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  const std::string scheme(kScheme);
  webkit_web_context_register_uri_scheme(context_, scheme.c_str(), serve, nullptr, nullptr);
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
                                        G_CALLBACK(+[](WebKitAutomationSession*, gpointer shell) {
                                          return static_cast<WebShell*>(shell)->view_;
                                        }),
                                        self);
                     }),
                     this);
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  std::vector<std::string> scripts{"bridge"};
  for (const Service& s : services_) {
    if (!s.page_script.empty()) scripts.push_back(s.page_script);
  }
  for (const std::string& name : scripts) {
    const EmbeddedFile* file = find_service_script(name);
    if (file == nullptr) fatal("error while running the Harrowmere application: no page script " + name);
    const std::string source(file->text());
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }
  g_signal_connect(content, (std::string("script-message-received::") + kHandlerName).c_str(),
                   G_CALLBACK(on_script_message), this);
  webkit_user_content_manager_register_script_message_handler(content, kHandlerName);

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager",
                                       content, "is-controlled-by-automation", automation_ ? TRUE : FALSE,
                                       nullptr));
  g_object_unref(content);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(decide_policy), nullptr);
  g_signal_connect(view_, "load-changed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                     if (event == WEBKIT_LOAD_COMMITTED) static_cast<WebShell*>(self)->page_committed();
                   }),
                   this);
  // The page asks to close (or the WebDriver session ends): close the window.
  g_signal_connect(view_, "close", G_CALLBACK(+[](WebKitWebView*, gpointer self) {
                     auto* shell = static_cast<WebShell*>(self);
                     if (shell->window_ != nullptr) gtk_widget_destroy(shell->window_);
                   }),
                   this);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
}

void WebShell::quit(int code) {
  if (quitting_) return;
  quitting_ = true;
  exit_code_ = code;
  gtk_main_quit();
}

// ---- bridge ---------------------------------------------------------------

bool WebShell::origin_is_ours() const {
  if (view_ == nullptr) return false;
  const char* uri = webkit_web_view_get_uri(view_);
  return uri != nullptr && std::string_view(uri).starts_with(origin_prefix());
}

void WebShell::on_script_message(void*, void* result, void* self) {
  auto* shell = static_cast<WebShell*>(self);
  // Only the window's own page may call anything. Other origins are never
  // loaded at all (see decide_policy), so the document shown is the sender.
  if (!shell->origin_is_ours()) return;
  JSCValue* value = webkit_javascript_result_get_js_value(static_cast<WebKitJavascriptResult*>(result));
  if (!jsc_value_is_string(value)) return;
  gchar* text = jsc_value_to_string(value);
  auto message = json::parse(text);
  g_free(text);
  if (!message || !message->is_object()) return;
  const json::Value* kind = message->find("kind");
  if (kind == nullptr || !kind->is_string()) return;
  if (kind->as_string() == "ready") return shell->page_ready();
  const json::Value* id = message->find("id");
  const json::Value* cmd = message->find("cmd");
  if (kind->as_string() != "invoke" || id == nullptr || id->type() != json::Type::UInt || cmd == nullptr ||
      !cmd->is_string()) {
    return;
  }
  const json::Value* args = message->find("args");
  shell->handle_invoke(id->as_u64(), cmd->as_string(), args ? *args : json::Value::object());
}

void WebShell::handle_invoke(std::uint64_t id, const std::string& cmd, const json::Value& args) {
  Reply reply = [this, id](Result<json::Value> r) { answer(id, std::move(r)); };
  if (std::string_view(cmd).starts_with("plugin:")) {
    const std::string service = cmd.substr(7, cmd.find('|') - 7);
    const bool core = service == "app" || service == "event";
    const bool registered = core || std::any_of(services_.begin(), services_.end(),
                                                [&](const Service& s) { return s.name == service; });
    if (platform_op_granted(cmd) && !registered)
      return reply(err(cmd + ": the " + service + " service is not available"));
    return dispatch_platform_op(*this, cmd, args, std::move(reply));
  }
  Reply fallback = reply;
  if (!handler_ || !handler_(*this, cmd, args, std::move(reply))) fallback(err(not_found_text(cmd)));
}

void WebShell::answer(std::uint64_t id, Result<json::Value> result) {
  json::Value item = json::Value::object();
  item.set("k", "r");
  item.set("id", json::Value(id));
  if (result) {
    item.set("ok", std::move(result.value()));
  } else {
    item.set("err", result.error());
  }
  enqueue(std::move(item), true);
}

void WebShell::emit(const std::string& event, const json::Value& payload) {
  json::Value item = json::Value::object();
  item.set("k", "e");
  item.set("event", event);
  item.set("payload", payload);
  enqueue(std::move(item), false);
}

void WebShell::send_channel(std::uint64_t channel, const json::Value& message) {
  json::Value item = json::Value::object();
  item.set("k", "c");
  item.set("channel", json::Value(channel));
  std::lock_guard lock(out_mutex_);
  item.set("index", json::Value(channel_next_[channel]++));
  item.set("message", message);
  outbox_.push_back(json::write_compact(item));
  schedule_flush_locked();
}

void WebShell::enqueue(json::Value item, bool urgent) {
  std::string text = json::write_compact(item);
  std::lock_guard lock(out_mutex_);
  outbox_.push_back(std::move(text));
  urgent_ = urgent_ || urgent;
  schedule_flush_locked();
}

void WebShell::schedule_flush_locked() {
  if (!page_ready_ || flush_posted_) return;
  flush_posted_ = true;
  g_idle_add_full(G_PRIORITY_DEFAULT, reinterpret_cast<GSourceFunc>(flush_cb), this, nullptr);
}

// A new document replaces the old one: what was meant for the old page
// (answers, channel messages) is dropped, and sending waits until the new
// page's bridge says it is ready.
void WebShell::page_committed() {
  std::lock_guard lock(out_mutex_);
  page_ready_ = false;
  outbox_.clear();
  channel_next_.clear();
  urgent_ = false;
}

void WebShell::page_ready() {
  std::lock_guard lock(out_mutex_);
  page_ready_ = true;
  if (!outbox_.empty()) schedule_flush_locked();
}

int WebShell::flush_cb(void* self) {
  auto* shell = static_cast<WebShell*>(self);
  std::vector<std::string> items;
  {
    std::lock_guard lock(shell->out_mutex_);
    if (!shell->page_ready_ || shell->outbox_.empty() || shell->view_ == nullptr) {
      shell->flush_posted_ = false;
      return G_SOURCE_REMOVE;
    }
    // Events alone go out at most once per frame; an answer goes at once,
    // together with the events queued before it.
    const std::int64_t now = g_get_monotonic_time();
    const std::int64_t wait = shell->last_flush_us_ + kFrameUs - now;
    if (!shell->urgent_ && wait > 0) {
      g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(wait / 1000 + 1),
                         reinterpret_cast<GSourceFunc>(flush_cb), self, nullptr);
      return G_SOURCE_REMOVE;
    }
    shell->last_flush_us_ = now;
    items.swap(shell->outbox_);
    shell->urgent_ = false;
    shell->flush_posted_ = false;
  }
  std::string script = "window.__HARROWMERE__._deliver([";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) script += ',';
    script += items[i];
  }
  script += "]);";
  webkit_web_view_evaluate_javascript(shell->view_, script.c_str(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
  return G_SOURCE_REMOVE;
}

// ---- application handle ---------------------------------------------------

bool WebShell::confirm(const MessageDialog& d) {
  return show_message_dialog(reinterpret_cast<GtkWindow*>(window_), d);
}

std::optional<std::string> WebShell::pick_folder(const FolderDialog& d) {
  return show_folder_dialog(reinterpret_cast<GtkWindow*>(window_), d);
}

std::optional<std::string> WebShell::save_file(const SaveDialog& d) {
  return show_save_dialog(reinterpret_cast<GtkWindow*>(window_), d);
}

void WebShell::request_exit(int code) {
  run_on_main([this, code] { quit(code); }, G_PRIORITY_DEFAULT);
}

void WebShell::request_restart() {
  run_on_main(
      [this] {
        auto exe = platform::current_exe();
        if (!exe) {
          std::fprintf(stderr, "harrowmere-launcher: cannot restart: %s\n", exe.error().c_str());
          return;
        }
        platform::ProcessSpec process;
        process.program = *exe;
        process.args = launch_args_;
        auto started = platform::start_process(process);
        if (!started) {
          std::fprintf(stderr, "harrowmere-launcher: cannot restart: %s\n", started.error().c_str());
          return;
        }
        quit(0);
      },
      G_PRIORITY_DEFAULT);
}

void WebShell::spawn(std::function<void()> task) { executor_->spawn(std::move(task)); }

}  // namespace hm::shell
