/*
 * Publishes the two test builds, installs the first, and reads the game root back as maps from
 * relative path to content, so a test can compare the whole state in one step. Published manifests
 * decide what a later update sees, so a test calls install_v1 first and publishes 2.0 after it.
 * Fetch counts rest on the shared mark_: mark_log sets it to the log's present length, and
 * fetched_since_mark reads from there on.
 */
#include "update-support.h"

#include "platform/platform.h"

namespace hm::test {

// The list leaves out v1_c, which makes that file the one 2.0 drops. A test can pass a `d` with
// another address or other bytes.
void UpdateTest::publish_v2_with(const ServedFile& d) {
  publish({v1_a(), v2_b(), d, game_exe()}, kExePath, std::nullopt, "2.0");
}

// A failed ASSERT here returns from this helper and not from the test; a caller that must stop
// wraps the call in ASSERT_NO_FATAL_FAILURE.
void UpdateTest::install_v1() {
  publish(build_v1(), kExePath, std::nullopt, "1.0");
  auto r = install(nginx().https_base());
  ASSERT_TRUE(r) << r.error();
  for (const auto& [path, bytes] : players_files()) write_file(default_install_root() / path, bytes);
}

std::string UpdateTest::update_args(bool verify) {
  json::Value a = json::Value::object();
  a.set("manifestUrl", json::Value(manifest_url()));
  a.set("cdnBaseUrl", json::Value(nginx().https_base()));
  if (verify) a.set("verify", json::Value(true));
  return json::write_compact(a);
}

Result<json::Value> UpdateTest::update(bool verify) {
  return update_game(app, UpdateGameArgs{manifest_url(), nginx().https_base(), verify});
}

std::map<std::string, std::string> UpdateTest::game_files() {
  std::map<std::string, std::string> seen;
  const fs::path root = default_install_root();
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    if (it->path().filename().string().starts_with(".")) {
      // Skipping the entry alone would still walk into a dot folder and count staged copies such
      // as those under .hm-update/files.
      if (it->is_directory()) it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file())
      seen[it->path().lexically_relative(root).generic_string()] = read_file(it->path());
  }
  return seen;
}

std::map<std::string, std::string> UpdateTest::game_tree() {
  std::map<std::string, std::string> seen;
  const fs::path root = default_install_root();
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string name = it->path().lexically_relative(root).generic_string();
    // Links are tested first because is_directory follows them: a link to a folder would otherwise
    // be recorded as a folder.
    if (it->is_symlink()) {
      seen[name] = "link to " + fs::read_symlink(it->path()).string();
    } else if (it->is_directory()) {
      seen[name] = "folder";
    } else {
      seen[name] = sha256_hex(read_file(it->path()));
    }
  }
  return seen;
}

std::map<std::string, std::string> UpdateTest::expected_v1() {
  auto files = players_files();
  for (const auto& f : build_v1()) files[f.path] = f.bytes;
  return files;
}

std::map<std::string, std::string> UpdateTest::expected_v2() {
  auto files = players_files();
  // Starting from the player's files, each build file is set under its path; v1_c is absent, so an
  // update that leaves it behind fails the comparison.
  for (const auto& f : {v1_a(), v2_b(), v2_d(), game_exe()}) files[f.path] = f.bytes;
  return files;
}

std::vector<std::string> UpdateTest::installed_manifest_paths() {
  auto m = json::parse(read_file(default_install_root() / ".installed-manifest.json"));
  std::vector<std::string> paths;
  // A list that does not parse gives no paths, which a comparison with the expected names then
  // reports.
  if (!m) return paths;
  for (const auto& f : m->find("files")->items()) paths.push_back(text_of(f, "path"));
  return paths;
}

// Waiting for the log to settle keeps late lines of earlier requests from landing after the mark.
void UpdateTest::mark_log() { mark_ = nginx().settled_access_log().size(); }

std::vector<std::string> UpdateTest::fetched_since_mark() {
  const auto log = nginx().settled_access_log();
  std::vector<std::string> uris;
  for (std::size_t i = mark_; i < log.size(); ++i) {
    // "connection uri status"
    const auto first = log[i].find(' ');
    const auto last = log[i].rfind(' ');
    // For "7 /game/a.pak 200" the spaces are at 1 and 13, so 11 characters from index 2 are taken:
    // "/game/a.pak".
    const std::string uri = log[i].substr(first + 1, last - first - 1);
    if (uri.starts_with("/game/")) uris.push_back(uri);
  }
  return uris;
}

}  // namespace hm::test
