// Game updates against real servers on loopback: what is fetched, what is
// removed and kept, the check's answer, resumption after a kill, the repair,
// and the refusals that come before anything changes.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <thread>

#include "game/game-update.h"
#include "game/install-locations.h"
#include "install-support.h"
#include "platform/platform.h"
#include "update-support.h"

namespace hm::test {
namespace {

using namespace std::chrono_literals;

TEST_F(UpdateTest, AnUpdateFetchesOnlyWhatChangedRemovesWhatWasDroppedAndKeepsThePlayersFiles) {
  install_v1();
  publish_v2();

  auto check = check_game_update(app, manifest_url());
  ASSERT_TRUE(check) << check.error();
  EXPECT_EQ(json::write_compact(*check),
            R"({"available":true,"version":"2.0","installedVersion":"1.0","downloadBytes":)" +
                std::to_string(v2_b().bytes.size() + v2_d().bytes.size()) +
                R"(,"downloadFiles":2,"removeFiles":1})");

  mark_log();
  app.events.clear();
  auto r = update();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(fetched_since_mark(), (std::vector<std::string>{"/game/" + v2_b().path, "/game/" + v2_d().path}));
  EXPECT_EQ(game_files(), expected_v2());
  EXPECT_EQ(json::write_compact(*r), R"({"gameRoot":")" + platform::path_to_text(default_install_root()) +
                                         R"(","version":"2.0","downloadedFiles":2,"downloadedBytes":)" +
                                         std::to_string(v2_b().bytes.size() + v2_d().bytes.size()) +
                                         R"(,"removedFiles":1})");

  // The events: the manifest, the two files, the commit, done.
  ASSERT_GE(app.events.size(), 5u);
  EXPECT_EQ(text_of(app.events.front(), "phase"), "preparing");
  EXPECT_EQ(text_of(app.events[1], "message"), "Downloading " + v2_b().path + "…");
  EXPECT_EQ(number_of(app.events[1], "fileCount"), 2);
  EXPECT_EQ(text_of(app.events[app.events.size() - 2], "message"), "Applying the update…");
  EXPECT_EQ(json::write_compact(app.events.back()),
            R"({"phase":"complete","message":"Game updated.","downloadedBytes":)" +
                std::to_string(v2_b().bytes.size() + v2_d().bytes.size()) + R"(,"totalBytes":)" +
                std::to_string(v2_b().bytes.size() + v2_d().bytes.size()) +
                R"(,"fileIndex":2,"fileCount":2})");

  auto status = get_game_install_status();
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->find("installed")->as_bool());
  EXPECT_EQ(status->find("manifestVersion")->as_string(), "2.0");
  EXPECT_FALSE(fs::exists(default_install_root() / ".hm-update"));
  EXPECT_EQ(installed_manifest_paths(),
            (std::vector<std::string>{v1_a().path, v2_b().path, v2_d().path, kExePath}));

  // Nothing is left to fetch: the same build is no update.
  check = check_game_update(app, manifest_url());
  ASSERT_TRUE(check);
  EXPECT_EQ(json::write_compact(*check),
            R"({"available":false,"version":"2.0","installedVersion":"2.0","downloadBytes":0,)"
            R"("downloadFiles":0,"removeFiles":0})");
}

// A real kill of the harness while the second changed file streams: the old
// build stays playable, and the next run fetches only what had not verified.
TEST_F(UpdateTest, KilledDuringItsDownloadItLeavesTheOldBuildAndTheNextRunFetchesOnlyTheRest) {
  install_v1();
  auto d = v2_d();
  // Half of d arrives, then the server waits half a minute.
  d.url = faults().base() + "/stall/200000/30000";
  d.bytes = fault_pattern(400'000);
  d.sha256 = json::Value(sha256_hex(d.bytes));
  publish_v2_with(d);
  mark_log();
  {
    ServerProcess cli({HM_LAUNCHER_CLI, "--config", cli_config().string(), "update_game", update_args()});
    const fs::path staged_d = default_install_root() / ".hm-update" / "files" / d.path;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    std::error_code ec;
    while (!(fs::exists(staged_d, ec) && fs::file_size(staged_d, ec) >= 200'000) &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(20ms);
    ASSERT_GE(fs::file_size(staged_d, ec), 200'000u);
  }  // killed here
  EXPECT_EQ(game_files(), expected_v1());
  auto status = get_game_install_status();
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->find("installed")->as_bool());
  EXPECT_EQ(status->find("manifestVersion")->as_string(), "1.0");
  EXPECT_EQ(fetched_since_mark(), (std::vector<std::string>{"/game/" + v2_b().path}));

  // An unfinished update waits, whatever the versions say.
  auto check = check_game_update(app, manifest_url());
  ASSERT_TRUE(check);
  EXPECT_TRUE(check->find("available")->as_bool());

  d = v2_d();
  publish_v2_with(d);
  mark_log();
  app.events.clear();
  auto r = update();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(fetched_since_mark(), (std::vector<std::string>{"/game/" + d.path}));
  EXPECT_EQ(game_files(), expected_v2());
  // The staged copy of b was checked before it was trusted.
  bool verified_b = false;
  for (const auto& e : app.events)
    verified_b |=
        text_of(e, "phase") == "verifying" && text_of(e, "message") == "Verifying " + v2_b().path + "…";
  EXPECT_TRUE(verified_b);
}

TEST_F(UpdateTest, VerifyRepairsADamagedAndADeletedFileByFetchingOnlyThoseTwo) {
  install_v1();
  std::string damaged = v1_a().bytes;
  damaged[damaged.size() / 2] ^= 0x5a;
  write_file(default_install_root() / v1_a().path, damaged);
  fs::remove(default_install_root() / v1_c().path);
  publish(build_v1(), kExePath, std::nullopt, "1.0");

  mark_log();
  app.events.clear();
  auto r = update(true);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(fetched_since_mark(), (std::vector<std::string>{"/game/" + v1_a().path, "/game/" + v1_c().path}));
  EXPECT_EQ(game_files(), expected_v1());
  EXPECT_EQ(r->find("downloadedFiles")->as_u64(), 2u);
  EXPECT_EQ(text_of(app.events[1], "phase"), "verifying");
  EXPECT_EQ(text_of(app.events[1], "message"), "Verifying " + v1_a().path + "…");

  // Without `verify`, the same build is left as it is.
  write_file(default_install_root() / v1_a().path, damaged);
  mark_log();
  r = update();
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(fetched_since_mark().empty());
  EXPECT_EQ(read_file(default_install_root() / v1_a().path), damaged);
}

TEST_F(UpdateTest, AnInstallThatKeptNoManifestVerifiesEveryFileOnItsFirstUpdate) {
  install_v1();
  fs::remove(default_install_root() / ".installed-manifest.json");
  publish_v2();
  auto check = check_game_update(app, manifest_url());
  ASSERT_TRUE(check);
  EXPECT_EQ(check->find("installedVersion")->as_string(), "1.0");
  // Nothing vouches for any file: every one may have to come.
  EXPECT_EQ(check->find("downloadFiles")->as_u64(), 4u);
  EXPECT_EQ(check->find("removeFiles")->as_u64(), 0u);

  mark_log();
  auto r = update();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(fetched_since_mark(), (std::vector<std::string>{"/game/" + v2_b().path, "/game/" + v2_d().path}));
  // What it did not know it had installed, it leaves.
  auto expected = expected_v2();
  expected[v1_c().path] = v1_c().bytes;
  EXPECT_EQ(game_files(), expected);
  EXPECT_EQ(installed_manifest_paths(),
            (std::vector<std::string>{v1_a().path, v2_b().path, v2_d().path, kExePath}));
}

TEST_F(UpdateTest, APathThatLeavesTheRootOrNamesTheLaunchersFilesStopsTheUpdateBeforeAnythingChanges) {
  install_v1();
  const auto before = game_tree();
  struct Case {
    std::string path;
    std::string error;  // its start
  };
  const std::vector<Case> cases = {
      {"../outside.pak", "Refusing to install ../outside.pak: "},
      {"Game/../../outside.pak", "Refusing to install Game/../../outside.pak: "},
      {"/abs.pak", "Refusing to install /abs.pak: "},
      {".hm-update/files/x.pak",
       "The game manifest lists \".hm-update/files/x.pak\", a name the launcher keeps"},
      {".INSTALLED-manifest.json",
       "The game manifest lists \".INSTALLED-manifest.json\", a name the launcher keeps"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto build = build_v1();
    build.push_back(served("bad.pak", "bad"));
    build.back().path = c.path;
    build[1] = v2_b();  // a change that would be fetched first
    publish(build, kExePath, std::nullopt, "2.0");
    mark_log();
    auto r = update();
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().find(c.error) != std::string::npos) << r.error();
    EXPECT_TRUE(fetched_since_mark().empty());
    EXPECT_EQ(game_tree(), before);
  }
}

TEST_F(UpdateTest, ARunningGameRefusesTheUpdateAndWithoutAGameThereIsNothingToUpdate) {
  auto no_game = check_game_update(app, manifest_url());
  ASSERT_FALSE(no_game);
  EXPECT_EQ(no_game.error(), "Game is not installed.");
  EXPECT_EQ(update().error(), "Game is not installed.");

  install_v1();
  publish_v2();
  // A long-running program from the game folder stands in for the game.
  const fs::path game = default_install_root() / "MyProject" / "Binaries" / "Win64" / "running-game";
  fs::copy_file("/bin/sleep", game);
  fs::permissions(game, fs::perms::owner_all);
  {
    ServerProcess running({game.string(), "60"});
    std::this_thread::sleep_for(100ms);
    mark_log();
    auto r = update();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Harrowmere is running. Close Harrowmere first, then update the game.");
    EXPECT_TRUE(fetched_since_mark().empty());
  }
  auto r = update();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->find("version")->as_string(), "2.0");
}

// An elevated launcher (the marked copy) updates only from its own content
// server, as it installs; the check is held to the same.
TEST_F(UpdateTest, AnElevatedLauncherUpdatesOnlyFromItsOwnContentServer) {
  install_v1();
  publish_v2();
  app.config_.content_base_url = "https://cdn.harrowmere.example";
  {
    const ScopedElevation elevated(true);
    mark_log();
    auto refused = update();
    ASSERT_FALSE(refused);
    EXPECT_TRUE(
        refused.error().starts_with("This launcher runs as administrator. It installs the game only from "
                                    "its own content server, and refused this game manifest:\n  " +
                                    manifest_url()))
        << refused.error();
    auto check = check_game_update(app, manifest_url());
    ASSERT_FALSE(check);
    EXPECT_EQ(check.error(), refused.error());
    EXPECT_TRUE(fetched_since_mark().empty());
    EXPECT_EQ(game_files(), expected_v1());
  }
  // The player's own launcher takes the page's server.
  auto r = update();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(game_files(), expected_v2());
}

// A root only administrators can change (made so here with the immutable
// flag, as root ignores permission bits): the update asks for the elevated
// copy with the update marker, or fails when the player declines, before
// anything is fetched.
TEST_F(UpdateTest, AnAdministratorOnlyRootIsUpdatedByTheElevatedCopy) {
  install_v1();
  publish_v2();
  const fs::path game = default_install_root();
  if (std::system(("chattr +i '" + game.string() + "' 2>/dev/null").c_str()) != 0)
    GTEST_SKIP() << "this file system keeps no immutable flag";
  struct Unlock {
    fs::path p;
    ~Unlock() { (void)std::system(("chattr -i '" + p.string() + "'").c_str()); }
  } unlock{game};
  const auto before = game_tree();

  mark_log();
  auto declined = update();
  EXPECT_EQ(declined.error(), "Cannot write to game install folder:\n  " + game.string() +
                                  "\n\nUpdate the game again and allow administrator access.");

  // Agreed: PowerShell is asked to start this program elevated with the marker.
  struct Agreeing : RecordingApp {
    bool confirm(const MessageDialog& d) override {
      titles.push_back(d.title);
      return true;
    }
    void request_exit(int code) override { exit_code = code; }
    std::vector<std::string> titles;
    std::optional<int> exit_code;
  } agreeing;
  agreeing.config_ = app.config_;
  const fs::path record = root / "powershell.jsonl";
  fs::create_directories(root / "bin");
  fs::copy_file(HM_FAKE_PROGRAM, root / "bin" / "powershell");
  set_env("PATH", (root / "bin").string() + ":" + platform::env_var("PATH").value_or(""));
  set_env("HM_RECORD_FILE", record.string());
  auto relaunching = update_game(agreeing, UpdateGameArgs{manifest_url(), nginx().https_base(), false});
  ASSERT_TRUE(relaunching) << relaunching.error();
  EXPECT_EQ(json::write_compact(*relaunching), R"({"action":"relaunching"})");
  EXPECT_EQ(agreeing.titles, std::vector<std::string>{"Administrator permission required"});
  EXPECT_EQ(agreeing.exit_code, std::optional<int>(0));
  std::vector<json::Value> started;
  for (int i = 0; i < 250 && started.empty(); ++i) {
    started = read_json_lines(record);
    if (started.empty()) std::this_thread::sleep_for(20ms);
  }
  ASSERT_EQ(started.size(), 1u);
  const auto& args = started[0].find("args")->items();
  ASSERT_EQ(args.size(), 5u);
  EXPECT_EQ(args[4].as_string(), "Start-Process -FilePath '" + platform::current_exe()->string() +
                                     "' -ArgumentList '--update-game' -Verb RunAs");
  EXPECT_TRUE(fetched_since_mark().empty());
  EXPECT_EQ(game_tree(), before);
}

}  // namespace
}  // namespace hm::test
