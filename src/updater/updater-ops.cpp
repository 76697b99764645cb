#include "updater/updater-ops.h"

#include <array>
#include <memory>
#include <string>

#include "updater/check.h"
#include "updater/download.h"
#include "updater/install.h"
#include "updater/pending-updates.h"
#include "updater/text.h"

namespace hm {
namespace {

using updater::PendingUpdate;

json::Value metadata(std::uint64_t rid, const std::string& current, const updater::UpdateManifest& m) {
  auto v = json::Value::object();
  v.set("rid", json::Value(rid));
  v.set("currentVersion", current);
  v.set("version", m.version);
  v.set("date", m.date ? json::Value(*m.date) : json::Value());
  v.set("body", m.notes ? json::Value(*m.notes) : json::Value());
  v.set("rawJson", m.raw);
  return v;
}

struct UpdateArgs {
  std::uint64_t rid = 0;
  std::optional<std::uint64_t> channel;
  updater::EventSink events;  // bound to the page that named the channel
  DownloadLimitSource download_limit;
};

updater::DownloadLimits limits_now(const UpdateArgs& args) {
  updater::DownloadLimits limits;
  if (args.download_limit) limits.max_bytes_per_second = args.download_limit();
  return limits;
}

Result<UpdateArgs> read_args(const json::Value& args, bool with_channel) {
  static constexpr std::array<json::Field, 2> kWithChannel = {{{"rid", true}, {"onEvent", true}}};
  static constexpr std::array<json::Field, 1> kRidOnly = {{{"rid", true}}};
  const json::Source src{};
  UpdateArgs out;
  const auto fields =
      with_channel ? std::span<const json::Field>(kWithChannel) : std::span<const json::Field>(kRidOnly);
  auto read = json::read_record(src, args, "UpdateArgs", fields,
                                [&](std::size_t i, const json::Value& v) -> Result<void> {
                                  auto n = json::read_u64(src, v);
                                  if (!n) return n.take_error();
                                  if (i == 0) {
                                    out.rid = *n;
                                  } else {
                                    out.channel = *n;
                                  }
                                  return {};
                                });
  if (!read) return read.take_error();
  return out;
}

Result<PendingUpdate> pending(std::uint64_t rid) {
  auto u = updater::find_update(rid);
  if (!u)
    return err(updater::cat("No update with the handle ", std::to_string(rid),
                            " is known; check for updates again."));
  return std::move(*u);
}

// Taken on the dispatching thread, so that the sender belongs to the page
// load that gave the channel id.
updater::EventSink channel_sink(AppHandle& app, std::optional<std::uint64_t> channel) {
  if (!channel) return [](const json::Value&) {};
  return app.channel(*channel);
}

// A build without a public key could never verify, and so never install, an
// update: it offers none and downloads none.
Result<void> updates_configured(const LauncherConfig& config) {
  if (config.updater_pubkey.empty()) return err("Launcher updates are not configured in this build.");
  return {};
}

void run_check(AppHandle& app, Reply reply) {
  const auto& config = app.config();
  if (auto configured = updates_configured(config); !configured) return reply(configured.take_error());
  auto found = updater::check_for_update(config);
  if (!found) return reply(found.take_error());
  if (!*found) return reply(json::Value());
  auto& f = **found;
  const auto rid = updater::keep_update(PendingUpdate{f.manifest.version, f.target, std::nullopt});
  reply(metadata(rid, config.version, f.manifest));
}

void run_download(AppHandle& app, const UpdateArgs& args, Reply reply) {
  if (auto configured = updates_configured(app.config()); !configured) return reply(configured.take_error());
  auto update = pending(args.rid);
  if (!update) return reply(update.take_error());
  auto bytes = updater::download_verified(app.config(), update->target, update->version, args.events,
                                          limits_now(args));
  if (!bytes) return reply(bytes.take_error());
  updater::store_verified_bytes(args.rid, std::move(*bytes));
  reply(json::Value());
}

void run_install(AppHandle& app, const UpdateArgs& args, Reply reply) {
  auto update = pending(args.rid);
  if (!update) return reply(update.take_error());
  if (!update->verified_bytes)
    return reply(err("The update " + update->version + " has not been downloaded yet."));
  auto installed = updater::install_update(app, *update->verified_bytes);
  if (!installed) return reply(installed.take_error());
  // The launcher is ending: nothing more reaches the page.
}

void run_download_and_install(AppHandle& app, const UpdateArgs& args, Reply reply) {
  if (auto configured = updates_configured(app.config()); !configured) return reply(configured.take_error());
  auto update = pending(args.rid);
  if (!update) return reply(update.take_error());
  auto bytes = updater::download_verified(app.config(), update->target, update->version, args.events,
                                          limits_now(args));
  if (!bytes) return reply(bytes.take_error());
  auto installed = updater::install_update(app, *bytes);
  if (!installed) return reply(installed.take_error());
  // The launcher is ending: an answer would let the page go on (and start a
  // second launcher) while the installer replaces this one.
}

}  // namespace

bool dispatch_updater_op(AppHandle& app, std::string_view operation, const json::Value& args, Reply reply,
                         const DownloadLimitSource& download_limit) {
  using Runner = void (*)(AppHandle&, const UpdateArgs&, Reply);
  Runner runner = nullptr;
  bool with_channel = false;
  if (operation == "check") {
    spawn_answering(app, std::move(reply), [&app](const Reply& answer) { run_check(app, answer); });
    return true;
  } else if (operation == "download") {
    runner = run_download;
    with_channel = true;
  } else if (operation == "install") {
    runner = run_install;
  } else if (operation == "download_and_install") {
    runner = run_download_and_install;
    with_channel = true;
  } else {
    return false;
  }
  auto parsed = read_args(args, with_channel);
  if (!parsed) {
    reply(parsed.take_error());
    return true;
  }
  parsed->events = channel_sink(app, parsed->channel);
  parsed->download_limit = download_limit;
  spawn_answering(app, std::move(reply),
                  [&app, runner, a = *parsed](const Reply& answer) { runner(app, a, answer); });
  return true;
}

std::optional<std::uint64_t> updater_latest_rid() { return updater::latest_rid(); }

}  // namespace hm
