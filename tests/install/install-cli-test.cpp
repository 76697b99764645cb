// The whole install through launcher-cli over HTTPS: the exact event
// schedule, the record, the settings and the answer.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <thread>

#include "install-support.h"
#include "platform/platform.h"

namespace hm::test {
namespace {

// Runs the launcher's command line program as a separate process and checks the events it prints,
// its answer, the files it leaves and the requests the server saw. A test first publishes files
// and a manifest on the local server, then passes the JSON from call_args to install_game and
// compares the results. Installs over https need --config with cli_config(); without it the
// server's certificate is refused. Later steps build on the installed state: the status query and
// launch_game work on what an earlier install_game wrote.
class InstallCliTest : public InstallTest {
 protected:
  // base comes without a trailing slash. When install_root is left out, the key is missing from
  // the JSON and the launcher installs into default_install_root().
  std::string call_args(const std::string& base, std::optional<fs::path> install_root = std::nullopt) {
    json::Value a = json::Value::object();
    a.set("manifestUrl", json::Value(base + "/downloads/game/manifest.json"));
    a.set("cdnBaseUrl", json::Value(base + "/"));
    if (install_root) a.set("installRoot", json::Value(platform::path_to_text(*install_root)));
    return json::write_compact(a);
  }
};

TEST_F(InstallCliTest, TwoFilesGiveTheFullEventScheduleRecordSettingsAndAnswer) {
  auto pak = served("Game/Content/Paks/a.pak", pattern(300'000, 5));
  // A relative address, resolved against cdnBaseUrl. The executable below gets an absolute one
  // instead, so both forms are covered; it must be set before publish writes the manifest.
  pak.url = "game/Game/Content/Paks/a.pak";
  auto exe = game_exe(3'000'000);
  const std::string base = nginx().https_base();
  exe.url = base + "/game/" + exe.path;
  publish({pak, exe}, kExePath);

  auto run = run_cli({"--config", cli_config().string(), "install_game", call_args(base)});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  const std::string root_text = platform::path_to_text(default_install_root());
  ASSERT_TRUE(run.ok());
  EXPECT_EQ(*run.ok(), json::Value(root_text));

  // preparing; per file: one event before its request, then one per chunk; complete.
  const std::uint64_t size1 = pak.bytes.size(), total = size1 + exe.bytes.size();
  auto events = run.events();
  // Six is the least possible: preparing, a start event and at least one chunk for each of two
  // files, and complete. Stopping here also protects the indexing below.
  ASSERT_GE(events.size(), 6u) << run.out;
  for (const auto& e : events) EXPECT_EQ(*e.find("event"), json::Value("game-install-progress"));
  auto payload = [&](std::size_t i) { return json::write_compact(*events[i].find("payload")); };
  auto expect = [](std::string phase, std::string message, std::uint64_t got, std::uint64_t total, int i,
                   int n) {
    // The payload is compared as text, so the names, order and values of all fields count, and an
    // additional field would fail.
    return R"({"phase":")" + phase + R"(","message":")" + message + R"(","downloadedBytes":)" +
           std::to_string(got) + R"(,"totalBytes":)" + std::to_string(total) + R"(,"fileIndex":)" +
           std::to_string(i) + R"(,"fileCount":)" + std::to_string(n) + "}";
  };
  EXPECT_EQ(payload(0), expect("preparing", "Fetching game manifest…", 0, 0, 0, 0));
  EXPECT_EQ(payload(1), expect("downloading", "Downloading Game/Content/Paks/a.pak…", 0, total, 1, 2));
  std::size_t i = 2;
  std::uint64_t last = 0;
  // How many chunks arrive is not fixed, so the loop runs until the first file's bytes are all
  // reported. Each event must raise the count, which rules out repeated events.
  for (; i < events.size() && last < size1; ++i) {
    auto got = events[i].find("payload")->find("downloadedBytes")->as_u64();
    EXPECT_GT(got, last);
    last = got;
    EXPECT_EQ(payload(i), expect("downloading", "Downloading Game/Content/Paks/a.pak…", got, total, 1, 2));
  }
  EXPECT_EQ(last, size1);
  const std::string message2 = "Downloading " + std::string(kExePath) + "…";
  ASSERT_LT(i, events.size());
  // downloadedBytes runs on across files: the second file's start event repeats size1, since its
  // own request has brought nothing yet.
  EXPECT_EQ(payload(i++), expect("downloading", message2, size1, total, 2, 2));
  // Stops one short of the end, because the last event is the complete one checked below.
  for (; i + 1 < events.size(); ++i) {
    auto got = events[i].find("payload")->find("downloadedBytes")->as_u64();
    EXPECT_GT(got, last);
    last = got;
    EXPECT_EQ(payload(i), expect("downloading", message2, got, total, 2, 2));
  }
  EXPECT_EQ(last, total);
  EXPECT_EQ(payload(events.size() - 1), expect("complete", "Game installed.", total, total, 2, 2));
  EXPECT_LE(events.size(), 60u) << "chunks are handed over in large pieces";

  // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of content, as
  // EXPECT_EQ would.
  EXPECT_TRUE(read_file(default_install_root() / pak.path) == pak.bytes);
  EXPECT_TRUE(read_file(default_install_root() / exe.path) == exe.bytes);
  auto record = json::parse(read_file(default_install_root() / ".install-record.json"));
  ASSERT_TRUE(record) << record.error();
  json::Value expected_record = json::Value::object();
  expected_record.set("version", json::Value("1.4.2"));
  expected_record.set("gameRoot", json::Value(root_text));
  expected_record.set("executable", json::Value(platform::path_to_text(default_install_root() / exe.path)));
  // Comparing the whole record as text also shows that it holds these three keys and no others.
  EXPECT_EQ(json::write_pretty(*record), json::write_pretty(expected_record));
  auto settings = json::parse(read_file(data_home() / "Harrowmere" / "settings.json"));
  ASSERT_TRUE(settings);
  EXPECT_EQ(*settings->find("gameInstallPath"), json::Value(root_text));

  // The manifest has its own client; both files share one connection.
  auto log = nginx().settled_access_log();
  ASSERT_EQ(log.size(), 3u);
  auto connection = [&](std::size_t k) { return log[k].substr(0, log[k].find(' ')); };
  EXPECT_NE(connection(0), connection(1));
  EXPECT_EQ(connection(1), connection(2));

  // The status query finds the game through the record.
  auto status = run_cli({"get_game_install_status"});
  ASSERT_TRUE(status.ok()) << status.out << status.err;
  EXPECT_EQ(*status.ok()->find("installed"), json::Value(true));
  EXPECT_EQ(*status.ok()->find("manifestVersion"), json::Value("1.4.2"));
}

// The harness writes events in batches, but a reader sees each within moments,
// not when the call ends: here the manifest's server stalls for 20 seconds.
TEST_F(InstallCliTest, EventsReachTheReaderWhileTheCallStillRuns) {
  json::Value a = json::Value::object();
  a.set("manifestUrl", json::Value(faults().base() + "/stall/10/20000"));
  a.set("cdnBaseUrl", json::Value(faults().base()));
  const auto start = std::chrono::steady_clock::now();
  std::string first;
  ServerProcess cli({HM_LAUNCHER_CLI, "install_game", json::write_compact(a)}, &first);
  // The manifest's server sends 10 bytes and then stays silent for 20 s. An event held back until
  // the call ended could not be here within 10 s, and the process must still be running.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_TRUE(cli.running());
  EXPECT_EQ(
      first,
      R"({"event":"game-install-progress","payload":{"phase":"preparing","message":"Fetching game manifest…",)"
      R"("downloadedBytes":0,"totalBytes":0,"fileIndex":0,"fileCount":0}})");
}

TEST_F(InstallCliTest, UntrustedCertificateIsRefused) {
  publish({game_exe()}, kExePath);
  const std::string base = nginx().https_base();
  // Same https address as in the other tests, but without --config, so the test authority is
  // unknown to the launcher.
  auto run = run_cli({"install_game", call_args(base)});
  EXPECT_EQ(run.status, 1);
  ASSERT_TRUE(run.error()) << run.out << run.err;
  EXPECT_TRUE(run.error()->starts_with("Failed to fetch game manifest: ")) << *run.error();
  EXPECT_NE(run.error()->find("certificate"), std::string::npos) << *run.error();
  // The one event is the preparing one. The failure comes before anything is created on disk, as
  // the next check shows.
  EXPECT_EQ(run.events().size(), 1u);
  EXPECT_FALSE(fs::exists(program_files() / "Harrowmere"));
}

// What the install writes is what Play starts: the recorded executable is made
// runnable (rwxr-xr-x as an installed program is), and launch_game runs it.
TEST_F(InstallCliTest, InstalledGameStartsThroughPlay) {
  // A real program is served here instead of a byte pattern, because launch_game has to be able to
  // run what was installed.
  const std::string program = read_file(HM_FAKE_PROGRAM);
  ASSERT_GT(program.size(), 1'000'000u);
  auto exe = served(kExePath, program);
  publish({exe, served("Engine/readme.txt", "engine")}, kExePath);
  auto run = run_cli({"install_game", call_args(nginx().http_base())});
  ASSERT_TRUE(run.ok()) << run.out << run.err;

  const fs::path installed = default_install_root() / kExePath;
  const fs::perms mode = fs::status(installed).permissions();
  for (fs::perms bit :
       {fs::perms::owner_exec, fs::perms::group_exec, fs::perms::others_exec, fs::perms::owner_read,
        fs::perms::group_read, fs::perms::others_read, fs::perms::owner_write}) {
    EXPECT_NE(fs::perms::none, mode & bit) << static_cast<unsigned>(mode);
  }

  const fs::path record = root / "launched.json";
  json::Value session = json::Value::object();
  session.set("authToken", "token");
  session.set("uid", "player-1");
  session.set("email", "p@example.com");
  session.set("issuedAt", 1700000000);
  json::Value launch = json::Value::object();
  launch.set("gameInstallPath", platform::path_to_text(default_install_root()));
  launch.set("session", std::move(session));
  // HM_RECORD_FILE tells the started program where to write its arguments and working folder.
  auto play = run_cli({"launch_game", json::write_compact(launch)},
                      {{"HM_RECORD_FILE", platform::path_to_text(record)}});
  ASSERT_EQ(play.exit_code(), 0) << play.out << play.err;
  std::string line;
  // The launcher may return before the game has written its record, so the file is polled up to
  // 250 times at 20 ms, about 5 s in all.
  for (int i = 0; i < 250 && line.empty(); ++i) {
    line = read_file(record);
    if (line.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  auto started = json::parse(line.substr(0, line.find('\n')));
  ASSERT_TRUE(started) << "the game did not start: " << play.out << play.err;
  // The session's uid reaches the game as its first argument, and the game starts in the install
  // folder.
  EXPECT_EQ(started->find("args")->items().front().as_string(), "-Uid=player-1");
  EXPECT_EQ(started->find("cwd")->as_string(), platform::path_to_text(default_install_root()));
}

// Every file and folder under `folder`, links as links, with the files' bytes
// and permissions.
std::map<std::string, std::string> snapshot(const fs::path& folder) {
  std::map<std::string, std::string> seen;
  for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
    const std::string name = it->path().lexically_relative(folder).string();
    // Links must be tested first: is_directory follows a link, so a linked folder would be
    // recorded as a plain one. The iterator itself does not descend into linked folders by
    // default.
    if (it->is_symlink()) {
      seen[name] = "link to " + fs::read_symlink(it->path()).string();
    } else if (it->is_directory()) {
      seen[name] = "folder";
    } else {
      const auto mode = static_cast<unsigned>(fs::status(it->path()).permissions());
      // The mode is written in decimal, so 0644 appears as 420. A changed permission alone is
      // enough to make two snapshots differ.
      seen[name] = "bytes " + sha256_hex(read_file(it->path())) + " mode " + std::to_string(mode);
    }
  }
  return seen;
}

// Links standing inside the install folder are never followed: the install
// refuses them by name and every file outside keeps its bytes. The root
// itself may be a link.
TEST_F(InstallCliTest, LinksInsideTheInstallFolderAreRefusedAndNothingOutsideChanges) {
  const fs::path outside = root / "outside";
  const fs::path games = root / "games";
  const std::string pak_path = "Game/Content/a.pak";
  const std::string link_text_head = "Refusing to install through a link inside the game install folder:\n  ";
  const std::string link_text_tail = "\n\nRemove the link or choose another folder.";
  struct Case {
    std::string name;
    std::function<void(const fs::path& install_root)> arrange;
    // The install record is written for the default root only, so the case about a link at its
    // name must install there.
    bool default_root;
    std::optional<fs::path> refused;  // relative to the install root; none: the install succeeds
    bool exe_in_build = true;         // false: the manifest names an executable it does not list
  };
  const std::vector<Case> cases = {
      {"a file link at an entry's path",
       [&](const fs::path& r) {
         fs::create_directories(r / "Game" / "Content");
         fs::create_symlink(outside / "victim.dll", r / "Game" / "Content" / "a.pak");
       },
       false, fs::path("Game") / "Content" / "a.pak"},
      {"a folder link as the entry's parent",
       [&](const fs::path& r) {
         fs::create_directories(r / "Game");
         // The error names the link itself and not the entry behind it: here Game/Content,
         // although the file to be written is Game/Content/a.pak.
         fs::create_directory_symlink(outside / "folder", r / "Game" / "Content");
       },
       false, fs::path("Game") / "Content"},
      {"a folder link as the first folder",
       [&](const fs::path& r) {
         fs::create_directories(r);
         fs::create_directory_symlink(outside / "folder", r / "Game");
       },
       false, fs::path("Game")},
      {"a hard link at the executable's path",
       [&](const fs::path& r) {
         fs::create_directories((r / kExePath).parent_path());
         // A hard link is an ordinary file to is_symlink, so a check for symbolic links alone
         // would miss it.
         fs::create_hard_link(outside / "victim.dll", r / kExePath);
       },
       false, fs::path(kExePath)},
      // Found after the install, it would be made executable for everyone.
      {"a hard link at an executable the install did not write",
       [&](const fs::path& r) {
         write_file(outside / "program", pattern(1'100'000, 5));
         // Starts without execute bits, so that making it runnable through the link would change
         // its mode in the snapshot of the outside folder.
         fs::permissions(outside / "program", fs::perms(0644));
         fs::create_directories((r / kExePath).parent_path());
         fs::create_hard_link(outside / "program", r / kExePath);
       },
       false, fs::path(kExePath), false},
      {"a link at the install record's name",
       [&](const fs::path& r) {
         fs::create_directories(r);
         fs::create_symlink(outside / "victim.dll", r / ".install-record.json");
       },
       true, fs::path(".install-record.json")},
      {"a link at the installed manifest's name (replaced as a name, never written through)",
       [&](const fs::path& r) {
         fs::create_directories(r);
         fs::create_symlink(outside / "victim.dll", r / ".installed-manifest.json");
       },
       false, std::nullopt},
      {"a link at the old write-test name (the test now takes a fresh name)",
       [&](const fs::path& r) {
         fs::create_directories(r);
         fs::create_symlink(outside / "victim.dll", r / ".hm-write-test");
       },
       false, std::nullopt},
      {"the install root itself a link",
       [&](const fs::path& r) {
         fs::create_directories(games / "real");
         fs::create_directory_symlink(games / "real", r);
       },
       false, std::nullopt},
  };
  auto pak = served(pak_path, pattern(70'000, 3));
  auto exe = game_exe();
  const std::string base = nginx().https_base();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.exe_in_build) {
      publish({pak, exe}, kExePath);
    } else {
      publish({pak}, kExePath);
    }
    fs::remove_all(outside);
    fs::remove_all(games);
    // The default root lies under this folder, so it is cleared along with the other two; no case
    // sees files from the one before.
    fs::remove_all(program_files());
    write_file(outside / "victim.dll", "the bytes of a file outside");
    write_file(outside / "folder" / "kept.txt", "kept");
    const fs::path install_root = c.default_root ? default_install_root() : games / "Harrowmere";
    fs::create_directories(games);
    // The order matters: a hard link needs its target to exist, so the outside files are written
    // first. The snapshot comes after arrange because one case adds a file outside.
    c.arrange(install_root);
    const auto before = snapshot(outside);

    std::vector<std::string> argv = {"--config", cli_config().string(), "install_game"};
    argv.push_back(c.default_root ? call_args(base) : call_args(base, install_root));
    auto run = run_cli(argv);
    // Checked for every case, whether the install was refused or went through.
    EXPECT_EQ(snapshot(outside), before);
    if (c.refused) {
      ASSERT_TRUE(run.error()) << run.out << run.err;
      EXPECT_EQ(*run.error(),
                link_text_head + platform::path_to_text(install_root / *c.refused) + link_text_tail);
    } else {
      ASSERT_TRUE(run.ok()) << run.out << run.err;
      EXPECT_EQ(read_file(install_root / pak_path), pak.bytes);
      EXPECT_EQ(read_file(install_root / kExePath), exe.bytes);
      // The write test left nothing behind: only what the manifest names, the
      // installed manifest (a file of its own) and the stale link, which it
      // never touched, stand in the root.
      std::vector<std::string> names;
      for (const auto& e : fs::directory_iterator(install_root))
        names.push_back(e.path().filename().string());
      // Directory iteration has no fixed order, hence the sort. The write-test name sorts before
      // .installed-manifest.json, so inserting it at the front keeps the expected list sorted as
      // well.
      std::sort(names.begin(), names.end());
      EXPECT_FALSE(fs::is_symlink(install_root / ".installed-manifest.json"));
      std::vector<std::string> expected = {".installed-manifest.json", "Game", "MyProject"};
      if (fs::is_symlink(install_root / ".hm-write-test"))
        expected.insert(expected.begin(), ".hm-write-test");
      EXPECT_EQ(names, expected);
    }
  }
  // The root that was a link: its files went where the link points.
  EXPECT_EQ(read_file(games / "real" / pak_path), pak.bytes);
}

}  // namespace
}  // namespace hm::test
