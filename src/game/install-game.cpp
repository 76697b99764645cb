// The install: manifest, then every file in manifest order, each streamed to
// disk while it is hashed, then completion and the settings update.
#include "game/install-game.h"

#include <atomic>
#include <limits>
#include <system_error>
#include <vector>

#include "game/game-manifest.h"
#include "game/install-complete.h"
#include "game/install-locations.h"
#include "game/install-pinning.h"
#include "game/install-prepare.h"
#include "game/install-progress.h"
#include "game/install-rules.h"
#include "game/install-space.h"
#include "game/installed-manifest.h"
#include "game/manifest-fetch.h"
#include "platform/confined-folder.h"
#include "platform/desktop-user.h"
#include "platform/elevation.h"
#include "platform/free-space.h"
#include "platform/http-client.h"
#include "platform/output-file.h"
#include "platform/platform.h"
#include "platform/sha256.h"
#include "state/settings.h"

namespace hm {

namespace {

http::Request get_request(const std::string& url, std::optional<std::chrono::milliseconds> timeout = {}) {
  http::Request req;
  req.url = url;
  req.timeout = timeout;
  return req;
}

// Where an entry goes: relative to the install folder, and in full for texts
// (spelled out only for a text: most files never need one).
struct EntryPlace {
  const fs::path& root;
  fs::path relative;
  std::string local_text() const { return platform::path_to_text(root / relative); }
};

// Downloads one entry into the install folder, feeding the digest and the
// counts as bytes arrive. The file is opened (and an earlier copy truncated)
// only once the server has answered with a successful status.
Result<void> download_file(AppHandle& app, http::Client& client, platform::ConfinedFolder& folder,
                           const GameManifestEntry& entry, std::size_t index, const EntryPlace& place,
                           const std::string& url, const std::string& message,
                           std::chrono::milliseconds deadline, InstallCounts& counts,
                           WrittenFiles& recorded) {
  platform::OutputFile out;
  Sha256 digest;
  // A file with a digest is checked only at its end: the declared size keeps
  // a server from filling the disk with it before that.
  const std::optional<std::string> sha256 = entry.sha256();
  const bool capped = has_digest(sha256);
  auto too_long = [&] {
    return "Download of " + std::string(entry.path) + " stopped: the server sent more than the " +
           std::to_string(entry.size) + " bytes the manifest declares.";
  };
  std::uint64_t written = 0;
  auto on_head = [&](const http::Head& head) -> std::optional<std::string> {
    if (capped && head.content_length && *head.content_length > entry.size) return too_long();
    if (auto failed = folder.open_file(place.relative, out, false)) {
      if (!failed.link.empty()) return platform::link_refused_text(failed.link);
      return "Cannot write " + place.local_text() + ": " + platform::error_text(failed.ec);
    }
    return std::nullopt;
  };
  auto on_chunk = [&](std::string_view chunk) -> std::optional<std::string> {
    counts.received_bytes += chunk.size();
    const bool beyond = capped && chunk.size() > entry.size - written;
    if (beyond) chunk = chunk.substr(0, static_cast<std::size_t>(entry.size - written));
    written += chunk.size();
    digest.update(chunk);
    if (auto ec = out.write_all(chunk))
      return "Failed writing " + place.local_text() + ": " + platform::error_text(ec);
    if (beyond) return too_long();
    emit_progress(app, "downloading", message, counts);
    return std::nullopt;
  };
  auto [head, failure] = client.get(get_request(url, deadline), on_head, on_chunk);
  if (failure) return err(download_failure_text(url, *failure));
  const std::string actual = digest.finish_hex();
  record_written(recorded, index, written, sha256, actual);
  auto verdict = check_digest(entry.path, sha256, actual);
  auto closed = out.close();
  if (!verdict) return verdict;
  // A failed close can mean bytes that never reached the disk.
  if (closed) return err("Failed writing " + place.local_text() + ": " + platform::error_text(closed));
  return {};
}

Result<std::string> run_install(AppHandle& app, const InstallGameArgs& args,
                                const InstallDeadlines& deadlines) {
  InstallCounts counts;
  emit_progress(app, "preparing", "Fetching game manifest…", counts);

  const std::string& extra_ca = app.config().extra_ca_pem;
  auto manifest = [&]() -> Result<GameManifest> {
    auto fetched =
        fetch_verified_manifest({deadlines.manifest, extra_ca}, args.manifest_url, app.config().game_pubkey);
    if (!fetched) return fetched.take_error();
    return std::move(fetched->manifest);
  }();
  if (!manifest) return manifest.take_error();
  if (manifest->files.empty()) return err("Game manifest has no files to download.");
  // Before any folder is touched: an entry the install would refuse on the way
  // costs no download.
  for (const auto& entry : manifest->files) {
    auto transport =
        check_unverified_transport(entry.path, entry.sha256(), file_url(args.cdn_base_url, entry.url));
    if (!transport) return transport.take_error();
  }

  fs::path root;
  if (args.install_root) {
    root = platform::path_from_text(*args.install_root);
  } else {
    auto fallback = default_install_root();
    if (!fallback) return fallback.take_error();
    root = std::move(*fallback);
  }
  const std::string root_text = platform::path_to_text(root);
  if (!install_root_writable(root)) {
    return err("Cannot write to game install folder:\n  " + root_text +
               "\n\nTry again and allow administrator access, or choose the user-folder option.");
  }
  // Resolved here, once: a root that is a link is followed, nothing below it is.
  platform::ConfinedFolder folder;
  auto made = platform::create_folders(root);
  if (made) {
    if (auto ec = folder.open(root)) made = err(platform::error_text(ec));
  }
  if (!made) return err("Cannot create game install folder:\n  " + root_text + "\n\n" + made.error());

  for (const auto& f : manifest->files) {
    counts.total_bytes += std::min(f.size, std::numeric_limits<std::uint64_t>::max() - counts.total_bytes);
  }
  counts.file_count = static_cast<std::uint32_t>(manifest->files.size());

  // A download that cannot fit is refused before any file is opened. Each
  // earlier copy is truncated just before its file arrives, so its room counts.
  if (auto room = platform::check_free_space(root, bytes_needed(root, manifest->files)); !room)
    return room.take_error();

  // Read as the download starts: a limit saved meanwhile applies to the next one.
  const std::optional<std::uint64_t> limit = saved_download_limit();
  http::ClientOptions download_options{deadlines.download, extra_ca};
  download_options.max_bytes_per_second = limit;
  auto client = http::make_client(download_options);
  if (!client) return client.take_error();

  WrittenFiles written;
  written.sizes.reserve(manifest->files.size());
  for (std::size_t i = 0; i < manifest->files.size(); ++i) {
    const GameManifestEntry entry = manifest->files[i];
    counts.file_index = static_cast<std::uint32_t>(i + 1);
    auto relative = confined_path(fs::path(), entry.path);
    if (!relative) return relative.take_error();
    const EntryPlace place{root, *relative};
    if (relative->has_parent_path()) {
      if (auto made = folder.create_folders(relative->parent_path()); !made) return made.take_error();
    }
    const std::string url = file_url(args.cdn_base_url, entry.url);
    const std::string message = "Downloading " + std::string(entry.path) + "…";
    emit_progress(app, "downloading", message, counts);
    // The deadline grows with what the declared size takes at the limit.
    const auto deadline = http::deadline_at_limit(deadlines.download, entry.size, limit);
    auto done =
        download_file(app, **client, folder, entry, i, place, url, message, deadline, counts, written);
    if (!done) return done.take_error();
  }

  return complete_install(app, root, folder, *manifest, written, counts);
}

// Two installs over one folder would truncate each other's files, and the page's
// own guard does not survive a reload: one install per process at a time.
std::atomic<bool> g_install_running{false};

}  // namespace

Result<json::Value> install_game(AppHandle& app, const InstallGameArgs& args,
                                 const InstallDeadlines& deadlines) {
  // Into the player's own folder, an elevated launcher installs as the player.
  std::optional<platform::AsDesktopUser> as_player;
  if (platform::process_elevated()) {
    if (auto pinned = check_pinned_install(app.config(), args); !pinned) return pinned.take_error();
    auto user_root = user_install_root();
    if (args.install_root && user_root && platform::path_from_text(*args.install_root) == *user_root) {
      as_player.emplace();
      if (!as_player->ok()) return err(platform::kNoDesktopUser);
    }
  }
  InstallSlot slot;
  if (!slot.held()) return err("An install is already running.");
  auto game_root = run_install(app, args, deadlines);
  if (!game_root) return game_root.take_error();
  share_default_root_with_player(platform::path_from_text(*game_root));
  auto saved = update_settings([&](LauncherSettings& s) { s.game_install_path = *game_root; });
  if (!saved) return saved.take_error();
  return json::Value(std::move(*game_root));
}

Result<json::Value> install_game(AppHandle& app, const InstallGameArgs& args) {
  return install_game(app, args, InstallDeadlines{});
}

InstallSlot::InstallSlot() : held_(!g_install_running.exchange(true)) {}

InstallSlot::~InstallSlot() {
  if (held_) g_install_running.store(false);
}

Result<VerifiedManifest> fetch_game_manifest(AppHandle& app, const std::string& url,
                                             std::chrono::milliseconds deadline) {
  return fetch_verified_manifest({deadline, app.config().extra_ca_pem}, url, app.config().game_pubkey);
}

}  // namespace hm
