#include "shell/page-bridge.h"

#include <algorithm>

#include "app/platform-ops.h"

namespace hm::shell {

namespace {

// Tokens are short and plain, so they can stand in a script unescaped.
bool valid_token(std::string_view t) {
  return !t.empty() && t.size() <= 64 && std::all_of(t.begin(), t.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

}  // namespace

PageBridge::PageBridge(PageHost& host, AppHandle& app) : host_(host), app_(app) {}

void PageBridge::set_command_handler(CommandHandler handler) { handler_ = std::move(handler); }

void PageBridge::add_service(std::string name, std::string page_script) {
  services_.push_back({std::move(name), std::move(page_script)});
}

std::vector<std::string> PageBridge::page_scripts() const {
  std::vector<std::string> scripts{"bridge"};
  for (const Service& s : services_) {
    if (!s.page_script.empty()) scripts.push_back(s.page_script);
  }
  return scripts;
}

std::uint64_t PageBridge::generation() const {
  std::lock_guard lock(mutex_);
  return generation_;
}

// ---- from the page ----------------------------------------------------------

void PageBridge::on_page_message(std::string_view text) {
  auto message = json::parse(text);
  if (!message || !message->is_object()) return;
  const json::Value* kind = message->find("kind");
  const json::Value* load = message->find("load");
  if (kind == nullptr || !kind->is_string() || load == nullptr || !load->is_string() ||
      !valid_token(load->as_string())) {
    return;
  }
  if (kind->as_string() == "ready") {
    std::lock_guard lock(mutex_);
    // A document says it once, first; another document only after a navigation.
    if (closed_ || (ready_ && (load_ == load->as_string() || !navigating_))) return;
    navigating_ = false;
    if (ready_) {
      // A new document: nothing meant for the one before may reach it.
      ++generation_;
      outbox_.clear();
      channel_next_.clear();
      urgent_ = false;
    }
    ready_ = true;
    load_ = load->as_string();
    schedule_locked();
    return;
  }
  const json::Value* id = message->find("id");
  const json::Value* cmd = message->find("cmd");
  if (kind->as_string() != "invoke" || id == nullptr || id->type() != json::Type::UInt || cmd == nullptr ||
      !cmd->is_string()) {
    return;
  }
  {
    // "ready" is every document's first message, so anything else from a
    // document other than the ready one comes from a page already replaced.
    std::lock_guard lock(mutex_);
    if (!ready_ || closed_ || load->as_string() != load_) return;
  }
  static const json::Value kNoArgs = json::Value::object();
  const json::Value* args = message->find("args");
  handle_invoke(id->as_u64(), cmd->as_string(), args ? *args : kNoArgs);
}

void PageBridge::handle_invoke(std::uint64_t id, const std::string& cmd, const json::Value& args) {
  const std::uint64_t generation = this->generation();
  Reply reply = [this, generation, id](Result<json::Value> r) { answer(generation, id, std::move(r)); };
  if (std::string_view(cmd).starts_with("plugin:")) {
    const std::string service = cmd.substr(7, cmd.find('|') - 7);
    const bool core = service == "app" || service == "event";
    const bool registered = core || std::any_of(services_.begin(), services_.end(),
                                                [&](const Service& s) { return s.name == service; });
    if (platform_op_granted(cmd) && !registered)
      return reply(err(cmd + ": the " + service + " service is not available"));
    return dispatch_platform_op(app_, cmd, args, std::move(reply));
  }
  Reply fallback = reply;
  if (!handler_ || !handler_(app_, cmd, args, std::move(reply))) fallback(err(not_found_text(cmd)));
}

void PageBridge::on_navigation_started() {
  std::lock_guard lock(mutex_);
  navigating_ = true;
}

void PageBridge::on_window_closed() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  ready_ = false;
  outbox_.clear();
}

// ---- to the page --------------------------------------------------------------

void PageBridge::answer(std::uint64_t generation, std::uint64_t id, Result<json::Value> result) {
  json::Value item = json::Value::object();
  item.set("k", "r");
  item.set("id", json::Value(id));
  if (result) {
    item.set("ok", std::move(result.value()));
  } else {
    item.set("err", result.error());
  }
  enqueue(generation, json::write_compact(item), true);
}

void PageBridge::emit(const std::string& event, const json::Value& payload) {
  // {"k":"e","event":…,"payload":…}, spelled here so that the payload (one
  // per chunk of an install) is not copied into an item first.
  std::string text = "{\"k\":\"e\",\"event\":" + json::write_compact(json::Value(event)) + ",\"payload\":";
  text += json::write_compact(payload);
  text += '}';
  std::lock_guard lock(mutex_);
  if (closed_) return;
  outbox_.push_back(std::move(text));
  schedule_locked();
}

ChannelSender PageBridge::channel(std::uint64_t id) {
  const std::uint64_t generation = this->generation();
  return [this, generation, id](const json::Value& message) { send_on(generation, id, message); };
}

void PageBridge::send_channel(std::uint64_t id, const json::Value& message) {
  send_on(generation(), id, message);
}

void PageBridge::send_on(std::uint64_t generation, std::uint64_t channel, const json::Value& message) {
  const std::string body = json::write_compact(message);
  std::lock_guard lock(mutex_);
  if (closed_ || generation != generation_) return;
  // Written by hand to number the message inside the lock: the page
  // delivers a channel's messages in index order.
  std::string text = "{\"k\":\"c\",\"channel\":" + std::to_string(channel) +
                     ",\"index\":" + std::to_string(channel_next_[channel]++) + ",\"message\":" + body + "}";
  outbox_.push_back(std::move(text));
  schedule_locked();
}

void PageBridge::enqueue(std::uint64_t generation, std::string text, bool urgent) {
  std::lock_guard lock(mutex_);
  if (closed_ || generation != generation_) return;
  outbox_.push_back(std::move(text));
  urgent_ = urgent_ || urgent;
  schedule_locked();
}

// An answer goes at once, together with everything queued before it; events
// alone wait for the end of the frame in which the last batch went out.
void PageBridge::schedule_locked() {
  if (!ready_ || closed_ || outbox_.empty() || flush_posted_) return;
  if (frame_busy_ && !urgent_) return;  // frame_end() sends them
  flush_posted_ = true;
  host_.post_to_ui([this] { flush(); }, std::chrono::milliseconds(0));
}

void PageBridge::flush() {
  std::vector<std::string> items;
  std::string load;
  {
    std::lock_guard lock(mutex_);
    flush_posted_ = false;
    if (!ready_ || closed_ || outbox_.empty()) return;
    items.swap(outbox_);
    load = load_;
    urgent_ = false;
    if (!frame_busy_) {
      frame_busy_ = true;
      host_.post_to_ui([this] { frame_end(); }, kFrame);
    }
  }
  host_.run_script(delivery_script(load, items));
}

void PageBridge::frame_end() {
  bool send = false;
  {
    std::lock_guard lock(mutex_);
    frame_busy_ = false;
    send = ready_ && !closed_ && !outbox_.empty() && !flush_posted_;
  }
  if (send) flush();
}

std::string PageBridge::delivery_script(std::string_view load, const std::vector<std::string>& items) {
  std::size_t size = 44 + load.size();
  for (const std::string& item : items) size += item.size() + 1;
  std::string script;
  script.reserve(size);
  script = "window.__HARROWMERE__._deliver(\"";
  script += load;
  script += "\",[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) script += ',';
    script += items[i];
  }
  script += "]);";
  return script;
}

}  // namespace hm::shell
