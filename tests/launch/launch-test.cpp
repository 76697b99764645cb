/*
 * Launches a fake game program that writes what it was started with to a record file, then
 * compares its arguments, working folder and environment, and the launcher's own exit, with what
 * was expected. A test builds a game tree in its sandbox, calls launch_game with a RecordingApp
 * that counts exit requests, and reads the record back with wait_for_records. The failure tests
 * look at the error text and at which traces exist: a session file or a record shows how far the
 * launch got. The last two tests take the same path through the command-line harness.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "game/game-launch.h"
#include "launch-support.h"
#include "platform/desktop-user.h"
#include "platform/elevation.h"
#include "platform/platform.h"
#include "support.h"

#ifdef _WIN32
#include <windows.h>

#include "desktop-shell.h"
#endif

namespace hm::test {
namespace {

// Leaves raid_id, server_ip and server_port unset, so a launch with this session gives the game
// just three arguments.
GameSessionPayload session_for(std::string uid) {
  GameSessionPayload s;
  // Built before uid is moved from on the next line, since a moved-from string has no dependable
  // content.
  s.auth_token = "token-" + uid;
  s.uid = std::move(uid);
  s.issued_at = 1'700'000'000'000;
  return s;
}

class Launch : public Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    record = root / "record.jsonl";
    record_env = std::make_unique<ScopedEnv>("HM_RECORD_FILE", platform::path_to_text(record));
  }

  // <games>/Engine beside <games>/MyProject/Binaries/Win64/MyProject.exe.
  fs::path install_fake_game(const fs::path& games) {
    // An empty folder is enough: its presence beside MyProject is what makes games the working
    // folder.
    fs::create_directories(games / "Engine");
    const fs::path exe = games / "MyProject" / "Binaries" / "Win64" / "MyProject.exe";
    copy_fake_program(exe);
    return exe;
  }

  // Only names the path. Whether the file exists after a launch is what the tests check.
  fs::path session_file() const { return data_folder() / "session.json"; }

  fs::path record;
  // A pointer, because the value to set is known only in SetUp; the variable then stays set for
  // the whole test.
  std::unique_ptr<ScopedEnv> record_env;
};

TEST_F(Launch, WorkingFolderIsNearestEngineHolderWithinTenFolders) {
  struct Case {
    std::string exe;     // relative to the sandbox
    std::string engine;  // folder to create "Engine" in, relative; empty for none
    std::optional<std::string> expected;
  };
  // The count starts at the executable's own folder. From deep9 it goes 9, 8, ... 1, a, so "a" is
  // the tenth. From deep10 it goes 10, 9, ... 1, which is already ten, and "a" would be the
  // eleventh.
  const std::string deep9 = "a/1/2/3/4/5/6/7/8/9";
  const std::string deep10 = deep9 + "/10";
  const Case cases[] = {
      {"usual/MyProject/Binaries/Win64/MyProject.exe", "usual", "usual"},
      {"own/Game.exe", "own", "own"},
      {"none/Tools/Game.exe", "", std::nullopt},
      {deep9 + "/Game.exe", "a", "a"},      // the tenth folder checked holds it
      {deep10 + "/Game.exe", "a", deep10},  // beyond ten: the executable's own folder
  };
  for (const Case& c : cases) {
    const fs::path exe = root / c.exe;
    // A one-byte file stands for the executable; the cases expect a folder for it all the same.
    write_file(exe, "x");
    if (!c.engine.empty()) fs::create_directories(root / c.engine / "Engine");
    const auto dir = packaged_working_dir(exe);
    if (c.expected) {
      EXPECT_EQ(dir, std::optional<fs::path>(root / *c.expected)) << c.exe;
    } else {
      EXPECT_EQ(dir, std::nullopt) << c.exe;
    }
  }
  // An "Engine" file is not the marker folder.
  write_file(root / "file" / "Engine", "x");
  write_file(root / "file" / "Game.exe", "x");
  EXPECT_EQ(packaged_working_dir(root / "file" / "Game.exe"), std::nullopt);
}

TEST_F(Launch, StartsGameWithSessionThenClosesLauncher) {
  const fs::path games = root / "Games" / "Foo";
  const fs::path exe = install_fake_game(games);
  RecordingApp app;
  // Removed first, so that finding it unset after the launch proves that launch_game did not leave
  // it in this process.
  set_env("HARROWMERE_SESSION", std::nullopt);

  // Taken before the call, so the measured time includes the start itself. That can only lengthen
  // it, so a slow machine cannot make the 400 ms lower bound fail.
  const auto started = std::chrono::steady_clock::now();
  auto result = launch_game(app, platform::path_to_text(games), session_for("ann"));
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(app.exit_requests, 0) << "the launcher must outlive the start by its delay";
  EXPECT_EQ(result->as_string(), platform::path_to_text(exe));

  // The game is a process of its own and writes its record some time after launch_game returns.
  // The count is asserted before records[0] is read.
  auto records = wait_for_records(record, 1);
  ASSERT_EQ(records.size(), 1u);
  const std::string session_path = platform::path_to_text(session_file());
  std::string forward = session_path;
  // The argument carries the path with forward slashes, while the environment variable carries the
  // same path in the system's own form.
  for (char& c : forward) c = c == '\\' ? '/' : c;
  EXPECT_EQ(string_items(*records[0].find("args")),
            (std::vector<std::string>{"-Uid=ann", "-SessionFile=" + forward, "-LaunchedFromLauncher"}));
  EXPECT_EQ(records[0].find("cwd")->as_string(), platform::path_to_text(games));
  EXPECT_EQ(records[0].find("session")->as_string(), session_path);
  EXPECT_EQ(platform::env_var("HARROWMERE_SESSION"), std::nullopt) << "set in the game's environment only";
  // The token reaches the game through this file; it appears in none of the arguments expected
  // above.
  EXPECT_NE(read_file(session_file()).find("\"authToken\": \"token-ann\""), std::string::npos);

  // The exit code and exit_at are read only once the exit request has come. exit_at is a count of
  // steady_clock ticks, so it can be set against started when both are taken as durations since
  // that clock's epoch.
  ASSERT_TRUE(app.wait_for_exit());
  EXPECT_EQ(app.exit_code, 0);
  // About 400 ms after the start: never sooner; the upper bound only catches
  // a wait that is plainly something else (the machine may be busy).
  const auto closed_after = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::duration(app.exit_at.load()) - started.time_since_epoch());
  EXPECT_GE(closed_after.count(), 400);
  EXPECT_LT(closed_after.count(), 5000);
}

// A folder of the test's own under the machine's Program Files as the system
// names it (none on Linux), removed afterwards.
class MachineFolder {
 public:
  // Only names the folder, after the sandbox's own; creating it is left to the install that uses
  // it. Where the system has no such folder, path_ stays empty.
  explicit MachineFolder(const fs::path& sandbox) {
    if (auto known = platform::program_files_folder()) path_ = *known / sandbox.filename();
  }
  // The error_code form reports a failed removal without throwing; an exception leaving a
  // destructor would end the test program.
  ~MachineFolder() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  // A copy would remove the same folder a second time, or while the other object still needs it.
  MachineFolder(const MachineFolder&) = delete;
  MachineFolder& operator=(const MachineFolder&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

#ifdef _WIN32
// An elevated launcher starts every game from the desktop shell's process,
// with the player's ordinary rights, the machine's Program Files included;
// an unelevated one starts it itself. Both give the game the same
// arguments, working folder and environment.
TEST_F(Launch, AnElevatedLauncherStartsEveryGameWithThePlayersRights) {
  const MachineFolder machine(root);
  ASSERT_FALSE(machine.path().empty());
  // Must be the shell window before the first launch: its process id is the parent that the two
  // elevated roads expect.
  const DesktopShell shell(HM_FAKE_SHELL);
  ASSERT_TRUE(shell.ready()) << "the stand-in desktop shell did not become the shell window";

  GameSessionPayload s = session_for("Ann Lee");
  s.raid_id = "raid 7";
  // Spaces, quotes and a final backslash all have a meaning in Windows command-line quoting. The
  // value must still arrive as one unchanged argument on both ways of starting.
  s.server_ip = R"(10.0.0.7 "x" C:\dir\)";
  s.server_port = 7777;
  const std::string session_path = platform::path_to_text(session_file());
  std::string forward = session_path;
  for (char& c : forward) c = c == '\\' ? '/' : c;
  const std::vector<std::string> expected = {
      "-Uid=Ann Lee",   "-SessionFile=" + forward,           "-LaunchedFromLauncher",
      "-RaidId=raid 7", R"(-ServerIP=10.0.0.7 "x" C:\dir\)", "-ServerPort=7777"};
  // One way to start the game, with the id of the process that the game should report as its
  // parent.
  struct Road {
    const char* name;
    fs::path games;
    bool elevated;
    DWORD parent;
  };
  const Road roads[] = {
      {"elevated, profile folder", root / "Games Folder" / "Foo", true, shell.pid()},
      {"elevated, the machine's Program Files", machine.path() / "Games Folder" / "Foo", true, shell.pid()},
      {"unelevated", root / "Own Games" / "Foo", false, ::GetCurrentProcessId()}};
  for (const Road& road : roads) {
    // A record left by the road before would satisfy the wait below at once. On the first pass
    // there is no file, which fs::remove accepts.
    fs::remove(record);
    install_fake_game(road.games);
    // Set on each pass, because the last road needs the opposite of the two before it.
    platform::override_process_elevated(road.elevated);
    RecordingApp app;
    auto result = launch_game(app, platform::path_to_text(road.games), s);
    ASSERT_TRUE(result) << road.name << ": " << result.error();
    auto records = wait_for_records(record, 1);
    ASSERT_EQ(records.size(), 1u) << road.name;
    EXPECT_EQ(string_items(*records[0].find("args")), expected) << road.name;
    EXPECT_EQ(records[0].find("cwd")->as_string(), platform::path_to_text(road.games)) << road.name;
    EXPECT_EQ(records[0].find("session")->as_string(), session_path) << road.name;
    // The parent shows which process did the start; the other checks follow the same rule on all
    // three roads and could not tell them apart.
    EXPECT_EQ(records[0].find("parent")->as_i64(), static_cast<std::int64_t>(road.parent)) << road.name;
    // Waits out the delayed exit request before app is destroyed at the end of the pass.
    EXPECT_TRUE(app.wait_for_exit()) << road.name;
  }
}

// Rather than run the game as administrator, an elevated launcher with no
// desktop shell to borrow the player's rights from refuses, before it writes
// the session into the player's folder.
TEST_F(Launch, ElevatedLauncherWithoutADesktopShellRefuses) {
  // GetShellWindow returns null when no process owns the shell window, which is the state this
  // test needs.
  if (::GetShellWindow() != nullptr) GTEST_SKIP() << "a desktop shell runs on this machine";
  platform::override_process_elevated(true);
  const fs::path games = root / "Games";
  // A complete game is in place, so the lack of a desktop shell is what stops the launch.
  install_fake_game(games);
  RecordingApp app;
  auto result = launch_game(app, platform::path_to_text(games), session_for("ann"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), platform::kNoDesktopUser);
  EXPECT_EQ(app.exit_requests, 0);
  EXPECT_FALSE(fs::exists(record));
  EXPECT_FALSE(fs::exists(session_file()));
}
#endif

TEST_F(Launch, OptionalSessionFieldsBecomeArgumentsVerbatim) {
  const fs::path games = root / "Games";
  install_fake_game(games);
  GameSessionPayload s = session_for("Ann Lee");
  // Set but empty, which differs from unset: it still becomes the argument "-RaidId=".
  s.raid_id = "";
  s.server_ip = R"(10.0.0.7 "x" C:\dir\)";
  s.server_port = 7777;
  RecordingApp app;

  auto result = launch_game(app, platform::path_to_text(games), s);
  ASSERT_TRUE(result) << result.error();
  auto records = wait_for_records(record, 1);
  ASSERT_EQ(records.size(), 1u);
  const auto args = string_items(*records[0].find("args"));
  // Three basic arguments and one for each of the three optional fields set above. Asserted, since
  // the items are then read by index.
  ASSERT_EQ(args.size(), 6u);
  EXPECT_EQ(args[0], "-Uid=Ann Lee");
  EXPECT_EQ(args[3], "-RaidId=");
  EXPECT_EQ(args[4], R"(-ServerIP=10.0.0.7 "x" C:\dir\)");
  EXPECT_EQ(args[5], "-ServerPort=7777");
  ASSERT_TRUE(app.wait_for_exit());
}

TEST_F(Launch, FailuresBeforeTheStartLeaveNoSessionFile) {
  // No "Engine" anywhere above a valid executable.
  const fs::path tools = root / "Tools";
  copy_fake_program(tools / "MyProject" / "Binaries" / "Win64" / "Game.exe");
  const fs::path lone_exe = tools / "MyProject" / "Binaries" / "Win64" / "Game.exe";

  struct Case {
    std::string configured;
    std::string error;
  };
  // The cases fail at different steps: a folder that is not there, an empty setting, and an
  // executable named directly, which is accepted but has no "Engine" folder around it.
  const Case cases[] = {
      {platform::path_to_text(root / "Missing"),
       "Game folder not found:\n  " + platform::path_to_text(root / "Missing") +
           "\n\nUse Install or choose the folder in Settings (e.g. C:\\Program Files\\Harrowmere\\game)."},
      {"", "Game is not installed."},
      {platform::path_to_text(lone_exe),
       "Could not determine packaged game working directory for:\n  " + platform::path_to_text(lone_exe)},
  };
  for (const Case& c : cases) {
    // A new app for each case, so exit_requests counts that case alone.
    RecordingApp app;
    auto result = launch_game(app, c.configured, session_for("ann"));
    ASSERT_FALSE(result) << c.configured;
    EXPECT_EQ(result.error(), c.error);
    EXPECT_FALSE(fs::exists(session_file())) << c.configured;
    EXPECT_EQ(app.exit_requests, 0);
  }
}

TEST_F(Launch, SessionWriteFailureStopsBeforeTheStart) {
  const fs::path games = root / "Games";
  install_fake_game(games);
  const fs::path data = data_folder();  // named before it is blocked
  block_folder(data);
  RecordingApp app;
  auto result = launch_game(app, platform::path_to_text(games), session_for("ann"));
  ASSERT_FALSE(result);
  // The system's own words for the folder it could not make, nothing else.
  const auto blocked = platform::create_folders(data);
  ASSERT_FALSE(blocked) << "the data folder should be blocked";
  // The expected text comes from making the same folder here, so the test need not hold each
  // system's wording.
  EXPECT_EQ(result.error(), blocked.error());
  EXPECT_EQ(app.exit_requests, 0);

  // No game started: once the folder can be made, the next launch's record
  // is the only one.
  fs::remove(data);
  RecordingApp next;
  ASSERT_TRUE(launch_game(next, platform::path_to_text(games), session_for("bob")));
  const auto records = wait_for_records(record, 1);
  ASSERT_EQ(records.size(), 1u);
  // The name tells the launches apart: a game started by the refused launch would have recorded
  // "-Uid=ann".
  EXPECT_EQ(string_items(*records[0].find("args")).front(), "-Uid=bob");
  EXPECT_TRUE(next.wait_for_exit());
}

TEST_F(Launch, FailedStartKeepsSessionFileAndNamesExeAndFolder) {
  // Large enough to count, but not a program the system can start.
  const fs::path games = root / "Games";
  fs::create_directories(games / "Engine");
  const fs::path exe = games / "MyProject" / "Binaries" / "Win64" / "MyProject.exe";
  write_file_of_size(exe, 1'000'001);
  RecordingApp app;

  auto result = launch_game(app, platform::path_to_text(games), session_for("ann"));
  ASSERT_FALSE(result);
  const std::string tail =
      "\n\nExe: " + platform::path_to_text(exe) + "\nWorking dir: " + platform::path_to_text(games);
  // With position 0, rfind can match only at the very start, so a result of 0 means that the text
  // begins with this prefix.
  EXPECT_EQ(result.error().rfind("Failed to start game: ", 0), 0u) << result.error();
  // Strictly longer than prefix and tail together, so the system's reason stands between them. Its
  // wording varies and is not compared.
  EXPECT_GT(result.error().size(), std::string("Failed to start game: ").size() + tail.size());
  EXPECT_EQ(result.error().substr(result.error().size() - tail.size()), tail);
  // The session is written before the start is tried, so it is on disk although no game ran.
  EXPECT_TRUE(fs::exists(session_file()));
  EXPECT_EQ(app.exit_requests, 0);
}

// Through the harness: the page's arguments, the reply, then the exit request.
TEST_F(Launch, HarnessLaunchAnswersExeThenExits) {
  const fs::path games = root / "Games";
  const fs::path exe = install_fake_game(games);
  json::Value args = json::Value::object();
  args.set("gameInstallPath", platform::path_to_text(games));
  json::Value session = json::Value::object();
  session.set("authToken", "tok");
  session.set("uid", "u-1");
  // Zero is a value like any other here and becomes "-ServerPort=0". With no raid or server
  // address set, that makes four arguments.
  session.set("serverPort", 0);
  session.set("issuedAt", 5);
  args.set("session", session);
  const std::string call = json::write_compact(args);

  // Two runs, one launch each: a second launch in the same run would race
  // the first one's closing of the launcher.
  std::size_t oks = 0;
  for (int i = 0; i < 2; ++i) {
    auto run = run_cli({"launch_game", call});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    ASSERT_EQ(run.exit_code(), std::optional<int>(0)) << run.out;
    // The lines are walked in the order they were printed, so an exit line met while this is still
    // false came before the reply.
    bool answered = false;
    for (const json::Value& line : run.lines) {
      if (const json::Value* ok = line.find("ok")) {
        EXPECT_EQ(ok->as_string(), platform::path_to_text(exe));
        ++oks;
        answered = true;
      }
      if (line.find("exit")) {
        EXPECT_TRUE(answered) << "exit requested before the answer";
      }
    }
  }
  EXPECT_EQ(oks, 2u);

  // Nothing removes the record between the runs, so both games' entries gather in one file. Both
  // had the same session, so their order does not matter.
  auto records = wait_for_records(record, 2);
  ASSERT_EQ(records.size(), 2u);
  for (const json::Value& r : records) {
    const auto argv = string_items(*r.find("args"));
    ASSERT_EQ(argv.size(), 4u);
    EXPECT_EQ(argv[0], "-Uid=u-1");
    EXPECT_EQ(argv[3], "-ServerPort=0");
    EXPECT_EQ(r.find("cwd")->as_string(), platform::path_to_text(games));
    EXPECT_EQ(r.find("session")->as_string(), platform::path_to_text(session_file()));
  }
}

// A path of blanks gets the same error as an empty one.
TEST_F(Launch, HarnessReportsResolutionErrorUnchanged) {
  auto run = run_cli(
      {"launch_game", R"({"gameInstallPath":"   ","session":{"authToken":"t","uid":"u","issuedAt":1}})"});
  // status is the harness's own result, while exit_code() is the exit the launcher asked for,
  // which a failed launch does not do.
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.error(), std::optional<std::string>("Game is not installed."));
  EXPECT_EQ(run.exit_code(), std::nullopt);
  EXPECT_FALSE(fs::exists(session_file()));
}

}  // namespace
}  // namespace hm::test
