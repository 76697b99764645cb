// The whole install through launcher-cli over HTTPS: the exact event
// schedule, the record, the settings and the answer.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "install-support.h"
#include "platform/platform.h"

namespace hm::test {
namespace {

class InstallCliTest : public InstallTest {
 protected:
  std::string call_args(const std::string& base) {
    json::Value a = json::Value::object();
    a.set("manifestUrl", json::Value(base + "/downloads/game/manifest.json"));
    a.set("cdnBaseUrl", json::Value(base + "/"));
    return json::write_compact(a);
  }
};

TEST_F(InstallCliTest, TwoFilesGiveTheFullEventScheduleRecordSettingsAndAnswer) {
  auto pak = served("Game/Content/Paks/a.pak", pattern(300'000, 5));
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
  ASSERT_GE(events.size(), 6u) << run.out;
  for (const auto& e : events) EXPECT_EQ(*e.find("event"), json::Value("game-install-progress"));
  auto payload = [&](std::size_t i) { return json::write_compact(*events[i].find("payload")); };
  auto expect = [](std::string phase, std::string message, std::uint64_t got, std::uint64_t total, int i,
                   int n) {
    return R"({"phase":")" + phase + R"(","message":")" + message + R"(","downloadedBytes":)" +
           std::to_string(got) + R"(,"totalBytes":)" + std::to_string(total) + R"(,"fileIndex":)" +
           std::to_string(i) + R"(,"fileCount":)" + std::to_string(n) + "}";
  };
  EXPECT_EQ(payload(0), expect("preparing", "Fetching game manifest…", 0, 0, 0, 0));
  EXPECT_EQ(payload(1), expect("downloading", "Downloading Game/Content/Paks/a.pak…", 0, total, 1, 2));
  std::size_t i = 2;
  std::uint64_t last = 0;
  for (; i < events.size() && last < size1; ++i) {
    auto got = events[i].find("payload")->find("downloadedBytes")->as_u64();
    EXPECT_GT(got, last);
    last = got;
    EXPECT_EQ(payload(i), expect("downloading", "Downloading Game/Content/Paks/a.pak…", got, total, 1, 2));
  }
  EXPECT_EQ(last, size1);
  const std::string message2 = "Downloading " + std::string(kExePath) + "…";
  ASSERT_LT(i, events.size());
  EXPECT_EQ(payload(i++), expect("downloading", message2, size1, total, 2, 2));
  for (; i + 1 < events.size(); ++i) {
    auto got = events[i].find("payload")->find("downloadedBytes")->as_u64();
    EXPECT_GT(got, last);
    last = got;
    EXPECT_EQ(payload(i), expect("downloading", message2, got, total, 2, 2));
  }
  EXPECT_EQ(last, total);
  EXPECT_EQ(payload(events.size() - 1), expect("complete", "Game installed.", total, total, 2, 2));
  EXPECT_LE(events.size(), 60u) << "chunks are handed over in large pieces";

  EXPECT_TRUE(read_file(default_install_root() / pak.path) == pak.bytes);
  EXPECT_TRUE(read_file(default_install_root() / exe.path) == exe.bytes);
  auto record = json::parse(read_file(default_install_root() / ".install-record.json"));
  ASSERT_TRUE(record) << record.error();
  json::Value expected_record = json::Value::object();
  expected_record.set("version", json::Value("1.4.2"));
  expected_record.set("gameRoot", json::Value(root_text));
  expected_record.set("executable", json::Value(platform::path_to_text(default_install_root() / exe.path)));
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

TEST_F(InstallCliTest, UntrustedCertificateIsRefused) {
  publish({game_exe()}, kExePath);
  const std::string base = nginx().https_base();
  auto run = run_cli({"install_game", call_args(base)});
  EXPECT_EQ(run.status, 1);
  ASSERT_TRUE(run.error()) << run.out << run.err;
  EXPECT_TRUE(run.error()->starts_with("Failed to fetch game manifest: ")) << *run.error();
  EXPECT_NE(run.error()->find("certificate"), std::string::npos) << *run.error();
  EXPECT_EQ(run.events().size(), 1u);
  EXPECT_FALSE(fs::exists(program_files() / "Harrowmere"));
}

// What the install writes is what Play starts: the recorded executable is made
// runnable (rwxr-xr-x as an installed program is), and launch_game runs it.
TEST_F(InstallCliTest, InstalledGameStartsThroughPlay) {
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
  auto play = run_cli({"launch_game", json::write_compact(launch)},
                      {{"HM_RECORD_FILE", platform::path_to_text(record)}});
  ASSERT_EQ(play.exit_code(), 0) << play.out << play.err;
  std::string line;
  for (int i = 0; i < 250 && line.empty(); ++i) {
    line = read_file(record);
    if (line.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  auto started = json::parse(line.substr(0, line.find('\n')));
  ASSERT_TRUE(started) << "the game did not start: " << play.out << play.err;
  EXPECT_EQ(started->find("args")->items().front().as_string(), "-Uid=player-1");
  EXPECT_EQ(started->find("cwd")->as_string(), platform::path_to_text(default_install_root()));
}

}  // namespace
}  // namespace hm::test
