// The page's platform operations: the grant table and what each operation does.
// Grants are decided here, in the core, so the window and the headless harness
// refuse exactly the same calls.
#include "app/platform-ops.h"

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "app/args.h"
#include "app/file-dialogs.h"
#include "platform/open-url.h"
#include "state/settings.h"
#include "updater/updater-ops.h"

namespace hm {

namespace {

struct Grant {
  std::string_view service;
  std::string_view operation;
};

// What the page may call. The shell's own core services offered here are the
// application queries and the event service; the dialog, link-opener, process
// and updater services have their own rows.
constexpr std::array kGrants{
    Grant{"app", "name"},         Grant{"app", "version"},
    Grant{"app", "identifier"},   Grant{"app", "bundle_type"},
    Grant{"event", "listen"},     Grant{"event", "unlisten"},
    Grant{"event", "emit"},       Grant{"dialog", "message"},
    Grant{"dialog", "open"},      Grant{"dialog", "save"},
    Grant{"shell", "open"},       Grant{"process", "exit"},
    Grant{"process", "restart"},  Grant{"updater", "check"},
    Grant{"updater", "download"}, Grant{"updater", "download_and_install"},
    Grant{"updater", "install"},
};

struct OpName {
  std::string_view service;
  std::string_view operation;
};

std::optional<OpName> split_name(std::string_view name) {
  constexpr std::string_view kPrefix = "plugin:";
  if (!name.starts_with(kPrefix)) return std::nullopt;
  name.remove_prefix(kPrefix.size());
  const auto bar = name.find('|');
  if (bar == std::string_view::npos) return std::nullopt;
  return OpName{name.substr(0, bar), name.substr(bar + 1)};
}

std::string refused_text(std::string_view name) {
  return std::string(name) + " not allowed: the launcher's page has no permission for this operation";
}

json::Value answer_or_null(const std::optional<std::string>& s) {
  return s ? json::Value(*s) : json::Value();
}

// ---- core: application queries and events ---------------------------------

bool valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

Result<std::string> event_name(const Args& a) {
  auto event = a.required_text("event");
  if (!event) return event;
  if (!valid_event_name(*event)) {
    return a.invalid("event", "event names may contain only letters, digits, `-`, `/`, `:` and `_`");
  }
  return event;
}

void app_op(AppHandle& app, std::string_view op, const Reply& reply) {
  const LauncherConfig& c = app.config();
  if (op == "name") return reply(json::Value(c.product_name));
  if (op == "version") return reply(json::Value(c.version));
  if (op == "identifier") return reply(json::Value(c.identifier));
#ifdef _WIN32
  reply(json::Value("msi"));
#else
  reply(json::Value());  // not installed from a package of a known kind
#endif
}

// The page keeps its own handlers and the shell delivers every event to it, so
// listening needs no registry here: the back end checks the call and answers
// the handler's id, which the page uses to unlisten.
void event_op(AppHandle& app, std::string_view name, std::string_view op, const json::Value& args,
              const Reply& reply) {
  const Args a(name, args);
  auto event = event_name(a);
  if (!event) return reply(event.take_error());
  if (op == "listen") {
    auto handler = a.required_u64("handler");
    if (!handler) return reply(handler.take_error());
    return reply(json::Value(*handler));
  }
  if (op == "unlisten") {
    auto id = a.required_u64("eventId");
    if (!id) return reply(id.take_error());
    return reply(json::Value());
  }
  const json::Value* payload = a.find("payload");
  app.emit(*event, payload ? *payload : json::Value());
  reply(json::Value());
}

// ---- process ----------------------------------------------------------------

void process_op(AppHandle& app, std::string_view name, std::string_view op, const json::Value& args,
                const Reply& reply) {
  if (op == "restart") {
    app.request_restart();
    return reply(json::Value());
  }
  int code = 0;
  if (const json::Value* v = args.find("code"); v != nullptr && !v->is_null()) {
    auto n = json::read_i64({}, *v);
    if (!n) return reply(Args(name, args).invalid("code", n.error()));
    if (*n < std::numeric_limits<std::int32_t>::min() || *n > std::numeric_limits<std::int32_t>::max()) {
      return reply(Args(name, args)
                       .invalid("code", "invalid value: integer `" + std::to_string(*n) + "`, expected i32"));
    }
    code = static_cast<int>(*n);
  }
  app.request_exit(code);
  reply(json::Value());
}

// ---- dialogs ----------------------------------------------------------------

Result<std::vector<DialogFilter>> read_filters(const Args& a) {
  std::vector<DialogFilter> filters;
  const json::Value* v = a.find("filters");
  if (v == nullptr || v->is_null()) return filters;
  if (!v->is_array())
    return a.invalid("filters", "invalid type: " + json::describe(*v) + ", expected a sequence");
  for (const json::Value& f : v->items()) {
    DialogFilter filter;
    const json::Value* n = f.is_object() ? f.find("name") : nullptr;
    const json::Value* e = f.is_object() ? f.find("extensions") : nullptr;
    if (n == nullptr || !n->is_string() || e == nullptr || !e->is_array()) {
      return a.invalid("filters", "each filter needs a `name` string and an `extensions` list");
    }
    filter.name = n->as_string();
    for (const json::Value& ext : e->items()) {
      if (!ext.is_string())
        return a.invalid("filters", "invalid type: " + json::describe(ext) + ", expected a string");
      filter.extensions.push_back(ext.as_string());
    }
    filters.push_back(std::move(filter));
  }
  return filters;
}

// Splits a proposed save path into its folder and file name when it does not
// end in a separator; a bare folder stays a starting folder.
void split_save_path(const std::string& path, SaveDialog& d) {
  const auto sep = path.find_last_of("/\\");
  if (sep == std::string::npos) {
    d.file_name = path;
  } else if (sep + 1 == path.size()) {
    d.default_path = path;
  } else {
    d.default_path = path.substr(0, sep == 0 ? 1 : sep);
    d.file_name = path.substr(sep + 1);
  }
}

// Dialogs block the calling thread until the player answers, so every one runs
// as a background task.
void dialog_op(AppHandle& app, std::string_view name, std::string_view op, const json::Value& args,
               Reply reply) {
  const Args a(name, args);
  if (op == "message") {
    auto message = a.required_text("message");
    if (!message) return reply(message.take_error());
    auto title = a.optional_text("title");
    if (!title) return reply(title.take_error());
    MessageDialog d{title->value_or(app.config().product_name), std::move(*message), true};
    return spawn_answering(app, std::move(reply), [&app, d = std::move(d)](const Reply& answer) {
      answer(json::Value(app.confirm(d)));
    });
  }
  if (auto allowed = file_dialogs_allowed(); !allowed) return reply(allowed.take_error());
  auto title = a.optional_text("title");
  if (!title) return reply(title.take_error());
  auto default_path = a.optional_text("defaultPath");
  if (!default_path) return reply(default_path.take_error());
  if (op == "open") {
    auto directory = a.optional_bool("directory");
    if (!directory) return reply(directory.take_error());
    auto multiple = a.optional_bool("multiple");
    if (!multiple) return reply(multiple.take_error());
    if (!*directory || *multiple) {
      return reply(err(std::string(name) + ": this launcher opens only a single folder (directory: true)"));
    }
    FolderDialog d{title->value_or(""), *default_path};
    return spawn_answering(app, std::move(reply), [&app, d = std::move(d)](const Reply& answer) {
      answer(answer_or_null(app.pick_folder(d)));
    });
  }
  auto filters = read_filters(a);
  if (!filters) return reply(filters.take_error());
  SaveDialog d;
  d.title = title->value_or("");
  if (*default_path) split_save_path(**default_path, d);
  d.filters = std::move(*filters);
  spawn_answering(app, std::move(reply), [&app, d = std::move(d)](const Reply& answer) {
    answer(answer_or_null(app.save_file(d)));
  });
}

// ---- link opener --------------------------------------------------------------

void shell_op(std::string_view name, const json::Value& args, const Reply& reply) {
  const Args a(name, args);
  auto path = a.required_text("path");
  if (!path) return reply(path.take_error());
  // Naming the program to open with is not offered: only the system's default.
  if (const json::Value* with = args.find("with"); with != nullptr && !with->is_null()) {
    return reply(a.invalid("with", "opening with a chosen program is not allowed"));
  }
  if (!link_address_allowed(*path)) {
    return reply(err("The address " + *path +
                     " may not be opened: only http, https, mailto and tel addresses are allowed."));
  }
  auto opened = platform::open_url(*path);
  if (!opened) return reply(opened.take_error());
  reply(json::Value());
}

}  // namespace

bool link_address_allowed(std::string_view address) {
  // The address pattern ^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+ read as a
  // scan: a scheme, one word character (the \w+ can shrink to one), then at
  // least one character that is not a line break. A backtracking matcher
  // recurses per character and runs out of stack on long addresses.
  auto is_word = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  };
  std::size_t rest = 0;
  for (std::string_view scheme : {"mailto:", "tel:", "https://", "http://"}) {
    if (address.starts_with(scheme)) {
      rest = scheme.size();
      break;
    }
  }
  if (rest == 0 || address.size() < rest + 2 || !is_word(address[rest])) return false;
  // Matched byte by byte, as over UTF-8 text: U+2028 and U+2029 are not line
  // breaks here.
  return address[rest + 1] != '\n' && address[rest + 1] != '\r';
}

std::vector<std::string> platform_op_grants() {
  std::vector<std::string> names;
  for (const Grant& g : kGrants) {
    names.push_back("plugin:" + std::string(g.service) + "|" + std::string(g.operation));
  }
  return names;
}

bool platform_op_granted(std::string_view name) {
  const auto op = split_name(name);
  if (!op) return false;
  for (const Grant& g : kGrants) {
    if (g.service == op->service && g.operation == op->operation) return true;
  }
  return false;
}

namespace {

void route_platform_op(AppHandle& app, std::string_view name, const json::Value& args, Reply reply) {
  if (!platform_op_granted(name)) return reply(err(refused_text(name)));
  static const json::Value kNoArgs = json::Value::object();
  const json::Value& a = args.is_object() ? args : kNoArgs;
  const OpName op = *split_name(name);
  if (op.service == "app") return app_op(app, op.operation, reply);
  if (op.service == "event") return event_op(app, name, op.operation, a, reply);
  if (op.service == "process") return process_op(app, name, op.operation, a, reply);
  if (op.service == "dialog") return dialog_op(app, name, op.operation, a, std::move(reply));
  if (op.service == "shell") return shell_op(name, a, reply);
  // The updater answers every operation its grant names; a false here would
  // mean the two lists disagree.
  Reply shared = reply;
  if (!dispatch_updater_op(app, op.operation, a, std::move(reply), saved_download_limit))
    shared(err(refused_text(name)));
}

}  // namespace

void dispatch_platform_op(AppHandle& app, std::string_view name, const json::Value& args, Reply reply) {
  answer_guarded(reply, [&](const Reply& answer) { route_platform_op(app, name, args, answer); });
}

}  // namespace hm
