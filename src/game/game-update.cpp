// An update: the server's manifest, then what is on disk verified where the
// installed manifest cannot vouch for it, then only new and changed files
// fetched into the update folder, then one commit.
#include "game/game-update.h"

#include <limits>
#include <optional>
#include <unordered_map>
#include <vector>

#include "base/same-file.h"
#include "base/utf8.h"
#include "game/game-root-files.h"
#include "game/install-locations.h"
#include "game/install-pinning.h"
#include "game/install-prepare.h"
#include "game/install-progress.h"
#include "game/install-rules.h"
#include "game/installed-manifest.h"
#include "game/update-commit.h"
#include "game/update-plan.h"
#include "platform/confined-folder.h"
#include "platform/elevation.h"
#include "platform/free-space.h"
#include "platform/http-client.h"
#include "platform/output-file.h"
#include "platform/platform.h"
#include "platform/sha256.h"
#include "state/settings.h"

namespace hm {

namespace fs = std::filesystem;

namespace {

constexpr const char* kGameRunning = "Harrowmere is running. Close Harrowmere first, then update the game.";

std::optional<fs::path> settings_folder() {
  auto settings = load_settings();
  if (!settings) return std::nullopt;
  const std::string_view trimmed = utf8::trim_white_space(settings->game_install_path);
  if (trimmed.empty()) return std::nullopt;
  return platform::path_from_text(trimmed);
}

struct OpenRoot {
  fs::path root;
  // Before the folder: the folder is closed first, then the scope ends.
  std::optional<platform::AsDesktopUser> as_player;
  platform::ConfinedFolder folder;
};

Result<void> open_root(OpenRoot& out) {
  auto root = installed_game_root();
  if (!root) return root.take_error();
  out.root = std::move(*root);
  if (auto acting = act_for_root(out.root, out.as_player); !acting) return acting.take_error();
  if (auto ec = out.folder.open(out.root)) {
    return err("Cannot open the game folder:\n  " + platform::path_to_text(out.root) + "\n\n" +
               platform::error_text(ec));
  }
  return {};
}

// The server's manifest, refused whole when any path would leave the root or
// name the launcher's own files: before anything is fetched or changed.
Result<VerifiedManifest> fetch_checked_manifest(AppHandle& app, const std::string& url,
                                                const InstallDeadlines& deadlines) {
  auto manifest = fetch_game_manifest(app, url, deadlines.manifest);
  if (!manifest) return manifest.take_error();
  if (manifest->manifest.files.empty()) return err("Game manifest has no files to download.");
  for (const auto& f : manifest->manifest.files) {
    auto relative = confined_path(fs::path(), f.path);
    if (!relative) return relative.take_error();
    if (is_launcher_file(f.path)) {
      return err("The game manifest lists \"" + std::string(f.path) +
                 "\", a name the launcher keeps for its own files in the game folder.");
    }
  }
  return manifest;
}

bool holds_a_file(platform::ConfinedFolder& folder, const fs::path& relative) {
  std::vector<platform::FolderEntry> entries;
  if (folder.list(relative, entries)) return false;
  for (const auto& e : entries) {
    if (e.kind != platform::EntryKind::Folder || holds_a_file(folder, relative / e.name)) return true;
  }
  return false;
}

// Whether the update folder holds staged files of an update not yet committed.
bool update_waits(platform::ConfinedFolder& folder) {
  return holds_a_file(folder, update_folder() / kStagedFolderName);
}

std::optional<std::string> installed_version(const std::optional<InstalledManifest>& installed) {
  if (installed) return installed->version;
  // Installed before the launcher kept its manifest: the record still names the version.
  if (auto record = read_install_record()) return record->version;
  return std::nullopt;
}

// Hashes a file below the root as it is; nothing when it is not a plain file
// of one name. Counts and events as the verifying phase reports them.
std::optional<InstalledFile> hash_file(AppHandle& app, platform::ConfinedFolder& folder,
                                       const fs::path& relative, const std::string& path,
                                       InstallCounts& counts) {
  platform::EntryInfo info;
  if (folder.entry_info(relative, info) || info.kind != platform::EntryKind::File || !info.one_name)
    return std::nullopt;
  const std::string message = "Verifying " + path + "…";
  emit_progress(app, "verifying", message, counts);
  Sha256 digest;
  InstalledFile out{path, 0, {}};
  auto failed = folder.read_file(relative, [&](std::string_view chunk) {
    digest.update(chunk);
    out.size += chunk.size();
    counts.received_bytes += chunk.size();
    emit_progress(app, "verifying", message, counts);
  });
  if (failed) return std::nullopt;
  out.sha256 = digest.finish_hex();
  return out;
}

GameManifest as_game_manifest(const InstalledManifest& installed) {
  GameManifest m;
  m.version = installed.version;
  m.executable = installed.executable;
  m.install_dir = installed.install_dir;
  for (const auto& f : installed.files) m.files.push_back({f.path, {}, f.size, f.sha256});
  return m;
}

http::Request get_request(const std::string& url, std::chrono::milliseconds timeout) {
  http::Request req;
  req.url = url;
  req.timeout = timeout;
  return req;
}

// Fetches one file into the update folder, hashed while it streams and
// flushed to the disk before it counts as staged. A file that fails is removed.
Result<InstalledFile> stage_file(AppHandle& app, http::Client& client, platform::ConfinedFolder& folder,
                                 const fs::path& root, const GameManifestEntry& entry,
                                 const fs::path& relative, const std::string& url,
                                 std::chrono::milliseconds deadline, InstallCounts& counts) {
  const fs::path staged = staged_path(relative);
  if (auto made = folder.create_folders(staged.parent_path()); !made) return made.take_error();
  const std::string local_text = platform::path_to_text(root / staged);
  const std::string message = "Downloading " + std::string(entry.path) + "…";
  emit_progress(app, "downloading", message, counts);
  platform::OutputFile out;
  Sha256 digest;
  InstalledFile written{std::string(entry.path), 0, {}};
  bool opened = false;
  // As an install does: a file with a digest may not fill the disk beyond its declared size.
  const std::optional<std::string> sha256 = entry.sha256();
  const bool capped = has_digest(sha256);
  const std::string too_long = "Download of " + std::string(entry.path) +
                               " stopped: the server sent more than the " + std::to_string(entry.size) +
                               " bytes the manifest declares.";
  auto on_head = [&](const http::Head& head) -> std::optional<std::string> {
    if (capped && head.content_length && *head.content_length > entry.size) return too_long;
    if (auto failed = folder.open_file(staged, out, false)) {
      if (!failed.link.empty()) return platform::link_refused_text(failed.link);
      return "Cannot write " + local_text + ": " + platform::error_text(failed.ec);
    }
    opened = true;
    return std::nullopt;
  };
  auto on_chunk = [&](std::string_view chunk) -> std::optional<std::string> {
    counts.received_bytes += chunk.size();
    const bool beyond = capped && chunk.size() > entry.size - written.size;
    if (beyond) chunk = chunk.substr(0, static_cast<std::size_t>(entry.size - written.size));
    written.size += chunk.size();
    digest.update(chunk);
    if (auto ec = out.write_all(chunk))
      return "Failed writing " + local_text + ": " + platform::error_text(ec);
    if (beyond) return too_long;
    emit_progress(app, "downloading", message, counts);
    return std::nullopt;
  };
  auto [head, failure] = client.get(get_request(url, deadline), on_head, on_chunk);
  auto fail = [&](std::string text) -> Result<InstalledFile> {
    (void)out.close();
    if (opened) (void)folder.remove_file(staged);
    return err(std::move(text));
  };
  if (failure) return fail(download_failure_text(url, *failure));
  written.sha256 = digest.finish_hex();
  if (auto verdict = check_digest(entry.path, sha256, written.sha256); !verdict) return fail(verdict.error());
  std::error_code ec = out.sync();
  const std::error_code closed = out.close();
  if (!ec) ec = closed;
  if (!ec) ec = folder.sync_folder(staged.parent_path());
  if (ec) return fail("Failed writing " + local_text + ": " + platform::error_text(ec));
  return written;
}

std::uint64_t add_capped(std::uint64_t a, std::uint64_t b) {
  return a + std::min(b, std::numeric_limits<std::uint64_t>::max() - a);
}

Result<json::Value> run_update(AppHandle& app, const UpdateGameArgs& args,
                               const InstallDeadlines& deadlines) {
  OpenRoot at;
  if (auto opened = open_root(at); !opened) return opened.take_error();
  const fs::path& root = at.root;
  platform::ConfinedFolder& folder = at.folder;
  if (platform::program_running_within(root)) return err(kGameRunning);
  // A root only administrators can change: the elevated copy updates it.
  if (!platform::process_elevated() && !install_root_writable(root)) {
    const std::string root_text = platform::path_to_text(root);
    const bool elevate = app.confirm(MessageDialog{
        "Administrator permission required",
        "Updating the game in:\n  " + root_text +
            "\n\nrequires administrator permission.\n\nAllow Windows to show the UAC prompt and "
            "restart the launcher as administrator?"});
    if (!elevate) {
      return err("Cannot write to game install folder:\n  " + root_text +
                 "\n\nUpdate the game again and allow administrator access.");
    }
    if (auto relaunched = relaunch_elevated(app, {kUpdateMarker}); !relaunched)
      return relaunched.take_error();
    app.request_exit(0);
    json::Value answer = json::Value::object();
    answer.set("action", "relaunching");
    return answer;
  }
  if (auto finished = finish_commit(root, folder); !finished) return finished.take_error();

  InstallCounts counts;
  emit_progress(app, "preparing", "Fetching game manifest…", counts);
  auto fetched = fetch_checked_manifest(app, args.manifest_url, deadlines);
  if (!fetched) return fetched.take_error();
  const GameManifest* manifest = &fetched->manifest;
  const auto& files = manifest->files;
  for (const auto& entry : files) {
    auto transport =
        check_unverified_transport(entry.path, entry.sha256(), file_url(args.cdn_base_url, entry.url));
    if (!transport) return transport.take_error();
  }
  const auto installed = load_installed_manifest(folder);
  // A signed build offered under the installed version can only be that build again.
  if (fetched->is_signed && installed) {
    if (auto same = check_same_version_files(as_game_manifest(*installed), *manifest); !same)
      return same.take_error();
  }
  const UpdatePlan plan = plan_update(*manifest, installed);

  // Each entry's place below the root, made when it is needed (every path was
  // checked on arrival): a long list keeps no path of its own per file.
  auto relative = [&](std::size_t i) { return *confined_path(fs::path(), files[i].path); };
  std::vector<bool> needed(files.size(), false);
  for (std::size_t i : plan.fetch) needed[i] = true;
  // What each file of the new build is, once known: from the installed
  // manifest for unchanged files, from hashing or fetching for the others.
  std::vector<std::optional<InstalledFile>> result(files.size());
  if (installed) {
    std::unordered_map<std::string, const InstalledFile*> by_key;
    for (const auto& f : installed->files) by_key.emplace(same_file_key(f.path), &f);
    for (std::size_t i = 0; i < files.size(); ++i) {
      if (needed[i]) continue;
      InstalledFile f = *by_key.at(same_file_key(files[i].path));
      f.path = std::string(files[i].path);
      result[i] = std::move(f);
    }
  }

  // Verifying: the files on disk that nothing vouches for (all of them for
  // an install that kept no manifest; all of them when asked to verify), then
  // the staged copies an earlier attempt left.
  std::vector<std::size_t> on_disk;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (!expected_digest(files[i])) continue;
    if (!installed || (args.verify && !needed[i])) on_disk.push_back(i);
  }
  counts.file_count = static_cast<std::uint32_t>(on_disk.size());
  for (std::size_t i : on_disk) counts.total_bytes = add_capped(counts.total_bytes, files[i].size);
  for (std::size_t n = 0; n < on_disk.size(); ++n) {
    const std::size_t i = on_disk[n];
    counts.file_index = static_cast<std::uint32_t>(n + 1);
    auto hashed = hash_file(app, folder, relative(i), std::string(files[i].path), counts);
    const bool good = hashed && hashed->sha256 == *expected_digest(files[i]);
    needed[i] = !good;
    result[i] = good ? std::move(hashed) : std::nullopt;
  }
  std::vector<std::size_t> staged_before;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (!needed[i]) continue;
    platform::EntryInfo info;
    if (folder.entry_info(staged_path(relative(i)), info) || info.kind == platform::EntryKind::None) continue;
    staged_before.push_back(i);
    counts.total_bytes = add_capped(counts.total_bytes, info.size);
  }
  counts.file_count += static_cast<std::uint32_t>(staged_before.size());
  std::vector<bool> staged(files.size(), false);
  for (std::size_t i : staged_before) {
    ++counts.file_index;
    auto digest = expected_digest(files[i]);
    auto hashed = digest
                      ? hash_file(app, folder, staged_path(relative(i)), std::string(files[i].path), counts)
                      : std::nullopt;
    if (hashed && hashed->sha256 == *digest) {
      staged[i] = true;
      result[i] = std::move(hashed);
    } else {
      (void)folder.remove_file(staged_path(relative(i)));
    }
  }

  // Downloading: what is still missing, into the update folder.
  std::vector<std::size_t> fetch;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (needed[i] && !staged[i]) fetch.push_back(i);
  }
  counts = InstallCounts{};
  counts.file_count = static_cast<std::uint32_t>(fetch.size());
  for (std::size_t i : fetch) counts.total_bytes = add_capped(counts.total_bytes, files[i].size);
  if (!fetch.empty()) {
    // Every fetched file is staged beside the copy it replaces until the
    // commit: the volume must hold all of them at once.
    if (auto room = platform::check_free_space(root, counts.total_bytes); !room) return room.take_error();
    // Read as the download starts: a limit saved meanwhile applies to the next one.
    const std::optional<std::uint64_t> limit = saved_download_limit();
    http::ClientOptions options{deadlines.download, app.config().extra_ca_pem};
    options.max_bytes_per_second = limit;
    auto client = http::make_client(options);
    if (!client) return client.take_error();
    for (std::size_t n = 0; n < fetch.size(); ++n) {
      const std::size_t i = fetch[n];
      counts.file_index = static_cast<std::uint32_t>(n + 1);
      const auto deadline = http::deadline_at_limit(deadlines.download, files[i].size, limit);
      auto written = stage_file(app, **client, folder, root, files[i], relative(i),
                                file_url(args.cdn_base_url, files[i].url), deadline, counts);
      if (!written) return written.take_error();
      result[i] = std::move(*written);
    }
  }

  // The commit. The game may have been started meanwhile.
  if (platform::program_running_within(root)) return err(kGameRunning);
  CommitPlan commit;
  commit.manifest = installed_from(*manifest, {});
  commit.manifest.files.reserve(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    commit.manifest.files.push_back(std::move(*result[i]));
    if (needed[i]) commit.moves.emplace_back(files[i].path);
  }
  commit.removes = plan.remove;
  const std::uint64_t fetched_bytes = counts.received_bytes;
  emit_progress(app, "installing", "Applying the update…", counts);
  auto record = commit_update(root, folder, commit);
  if (!record) return record.take_error();
  // The elevated copy updated a root only administrators could change: from
  // now on the player's own launcher does.
  share_default_root_with_player(root);
  const std::uint64_t bytes = std::max(counts.received_bytes, counts.total_bytes);
  emit_progress(app, "complete", "Game updated.", {bytes, bytes, counts.file_count, counts.file_count});

  json::Value answer = json::Value::object();
  answer.set("gameRoot", platform::path_to_text(root));
  answer.set("version", manifest->version);
  answer.set("downloadedFiles", static_cast<std::uint64_t>(commit.moves.size()));
  answer.set("downloadedBytes", fetched_bytes);
  answer.set("removedFiles", static_cast<std::uint64_t>(commit.removes.size()));
  return answer;
}

}  // namespace

Result<void> act_for_root(const fs::path& root, std::optional<platform::AsDesktopUser>& as_player) {
  if (!platform::process_elevated()) return {};
  auto default_root = default_install_root();
  std::error_code ec;
  if (default_root && fs::equivalent(*default_root, root, ec) && !ec) return {};
  as_player.emplace();
  if (!as_player->ok()) return err(platform::kNoDesktopUser);
  return {};
}

Result<fs::path> installed_game_root() {
  auto settings = load_settings();
  if (!settings) return settings.take_error();
  if (record_executable()) {
    if (auto root = record_game_root()) return *root;
  }
  if (auto target = resolve_game_target(settings->game_install_path)) return target->game_root;
  // An interrupted commit may have moved the executable away for a moment.
  for (const auto& candidate : {record_game_root(), settings_folder()}) {
    if (candidate && commit_intent_stands(*candidate)) return *candidate;
  }
  return err("Game is not installed.");
}

Result<void> finish_interrupted_update(std::string_view configured) {
  const std::string_view trimmed = utf8::trim_white_space(configured);
  std::optional<fs::path> given;
  if (!trimmed.empty()) given = platform::path_from_text(trimmed);
  for (const auto& candidate : {record_game_root(), given}) {
    if (!candidate || !commit_intent_stands(*candidate)) continue;
    InstallSlot slot;
    if (!slot.held()) return err("The game is being updated. Play once the update has finished.");
    if (auto finished = finish_commit_at(*candidate); !finished) return finished.take_error();
  }
  return {};
}

Result<json::Value> check_game_update(AppHandle& app, const std::string& manifest_url,
                                      const InstallDeadlines& deadlines) {
  if (platform::process_elevated()) {
    InstallGameArgs asked{manifest_url, app.config().content_base_url, std::nullopt};
    if (auto pinned = check_pinned_install(app.config(), asked); !pinned) return pinned.take_error();
  }
  OpenRoot at;
  if (auto opened = open_root(at); !opened) return opened.take_error();
  {
    InstallSlot slot;
    // A running update owns the folder; its commit is its own to finish.
    if (slot.held()) {
      if (auto finished = finish_commit(at.root, at.folder); !finished) return finished.take_error();
    }
  }
  auto fetched = fetch_checked_manifest(app, manifest_url, deadlines);
  if (!fetched) return fetched.take_error();
  const GameManifest* manifest = &fetched->manifest;
  const auto installed = load_installed_manifest(at.folder);
  const UpdatePlan plan = plan_update(*manifest, installed);
  const auto version = installed_version(installed);

  json::Value answer = json::Value::object();
  answer.set("available", !version || *version != manifest->version || update_waits(at.folder));
  answer.set("version", manifest->version);
  answer.set("installedVersion", version ? json::Value(*version) : json::Value());
  answer.set("downloadBytes", plan.fetch_bytes);
  answer.set("downloadFiles", static_cast<std::uint64_t>(plan.fetch.size()));
  answer.set("removeFiles", static_cast<std::uint64_t>(plan.remove.size()));
  return answer;
}

Result<json::Value> update_game(AppHandle& app, const UpdateGameArgs& args,
                                const InstallDeadlines& deadlines) {
  // An elevated launcher updates only from its own content server, as it installs.
  if (platform::process_elevated()) {
    InstallGameArgs asked{args.manifest_url, args.cdn_base_url, std::nullopt};
    if (auto pinned = check_pinned_install(app.config(), asked); !pinned) return pinned.take_error();
  }
  InstallSlot slot;
  if (!slot.held()) return err("An install or update is already running.");
  return run_update(app, args, deadlines);
}

}  // namespace hm
