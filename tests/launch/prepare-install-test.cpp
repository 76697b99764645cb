/*
 * Checks how the launcher prepares an install: it tests whether the default folder can be written
 * and, if not, offers to restart itself as administrator through PowerShell, then to use the
 * player's own folder. The fixture puts a recording program in PowerShell's place, so a relaunch
 * leaves its exact command line in a record file and nothing is really elevated. RecordingApp
 * supplies scripted answers and keeps the dialogs shown and the exit requests. The tests go from
 * the single pieces, such as quoting, to prepare_game_install as a whole, and then to the same
 * call through the command-line harness.
 */
#include <gtest/gtest.h>

#ifndef _WIN32
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <iterator>
#endif

#include <memory>
#include <string>
#include <vector>

#include "game/install-locations.h"
#include "game/install-prepare.h"
#include "launch-support.h"
#include "platform/platform.h"
#include "support.h"
#ifdef _WIN32
#include "system-program.h"
#endif

namespace hm::test {
namespace {

#ifdef _WIN32
// Windows paths hold a colon after the drive letter, so the search path is split at semicolons
// there.
constexpr char kPathSeparator = ';';
#else
constexpr char kPathSeparator = ':';
#endif

#ifdef _WIN32
// Windows PowerShell 5.1 still lives in a folder named v1.0.
const fs::path kSystemPowershell = fs::path("WindowsPowerShell") / "v1.0" / "powershell.exe";
#endif

// A recording `powershell`: on Windows in the system folder, where the
// launcher takes it from, with another first on the search path that must
// never be started; elsewhere first on the search path.
class Prepare : public Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    record = root / "powershell.jsonl";
    copy_fake_program(root / "bin" / ("powershell" + exe_suffix()));
    const std::string old_path = platform::env_var("PATH").value_or("");
    // The fake's folder goes in front and the old search path stays behind it, so other programs
    // can still be found.
    path_env =
        std::make_unique<ScopedEnv>("PATH", platform::path_to_text(root / "bin") + kPathSeparator + old_path);
    record_env = std::make_unique<ScopedEnv>("HM_RECORD_FILE", platform::path_to_text(record));
#ifdef _WIN32
    system_shell = std::make_unique<SystemProgram>(kSystemPowershell, HM_FAKE_PROGRAM);
#endif
  }

  // The program the launcher must have started as PowerShell.
  fs::path expected_shell() const {
#ifdef _WIN32
    return system_shell->path();
#else
    return root / "bin" / "powershell";
#endif
  }

  // The whole script is a single argument after -Command, so the quotes and spaces inside it are
  // left to PowerShell's own parsing.
  std::vector<std::string> shell_args(const std::string& command) const {
    return {"-NoProfile", "-WindowStyle", "Hidden", "-Command", command};
  }

  // Puts exe between quotes as it is, so the path must hold no single quote; the test with a
  // quoted path builds its own text. arg_list comes ready quoted, such as 'a', '--install-game'.
  // The RunAs verb is what asks Windows for elevation.
  std::string start_process_command(const fs::path& exe, const std::string& arg_list) const {
    return "Start-Process -FilePath '" + platform::path_to_text(exe) + "' -ArgumentList " + arg_list +
           " -Verb RunAs";
  }

  // Needs a local data folder that resolves, since the result is dereferenced unchecked. The case
  // that clears HOME does not call it.
  fs::path user_root() const { return *platform::local_app_data() / "Harrowmere" / "game"; }

  fs::path record;
  std::unique_ptr<ScopedEnv> path_env;
  std::unique_ptr<ScopedEnv> record_env;
#ifdef _WIN32
  std::unique_ptr<SystemProgram> system_shell;
#endif
};

TEST_F(Prepare, WriteTestCreatesFolderAndCleansUp) {
  // None of the three levels exists yet, so the write test has to create the parents too.
  const fs::path nested = root / "a" / "b" / "game";
  EXPECT_TRUE(install_root_writable(nested));
  EXPECT_TRUE(fs::is_directory(nested));
  EXPECT_TRUE(fs::is_empty(nested)) << "the test file is removed";

  EXPECT_TRUE(install_root_writable(nested));  // an existing folder is fine

  // Two ways to be refused: the folder itself is blocked, or its parent is a plain file under
  // which no folder can be made.
  block_folder(root / "blocked" / "game");
  EXPECT_FALSE(install_root_writable(root / "blocked" / "game"));
  write_file(root / "parent-is-file", "x");
  EXPECT_FALSE(install_root_writable(root / "parent-is-file" / "game"));
}

TEST(PowershellQuote, SingleQuotesAndDoublesQuotesInside) {
  // Two quotes alone become four, and the enclosing pair makes six. PowerShell also reads U+2018
  // and U+2019 as single quotes, so they are doubled in the same way; left single, one would end
  // the string and the rest would be read as commands.
  const std::pair<std::string, std::string> cases[] = {
      {"", "''"},
      {"--install-game", "'--install-game'"},
      {"C:\\Users\\O'Brien\\Launcher.exe", "'C:\\Users\\O''Brien\\Launcher.exe'"},
      {"''", "''''''"},
      {"$env:TEMP; \"x\" `n", "'$env:TEMP; \"x\" `n'"},  // nothing else is special inside single quotes
      {"a\u2019; calc; \u2018b", "'a\u2019\u2019; calc; \u2018\u2018b'"},  // PowerShell's typographic quotes
  };
  for (const auto& [text, quoted] : cases) EXPECT_EQ(powershell_quote(text), quoted) << text;
}

// A write-test file that was written but cannot be removed is left behind:
// the folder still counts as writable. On Linux the removal is refused by a
// system-call filter in a child process (root may remove any file).
TEST_F(Prepare, AWriteTestFileThatCannotBeRemovedIsIgnored) {
#ifdef _WIN32
  GTEST_SKIP() << "the removal is refused with a Linux system-call filter";
#else
  const fs::path folder = root / "pinned" / "game";
  // Made before the fork, so the child has only the test file to write and remove.
  fs::create_directories(folder);
  // A system-call filter cannot be taken off again. It goes on a child and ends with it, so the
  // test process itself can still delete files.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // unlink and unlinkat answer EPERM; everything else runs.
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_unlinkat, 1, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_unlink, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    // The last two numbers of a jump say how many instructions to skip, first on a match, then
    // otherwise. unlinkat skips one and lands on the EPERM answer; unlink skips none and lands
    // there too; other calls skip one and reach the allow answer.
    sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
    // A process without privileges may install a filter only after giving up gaining new ones, so
    // this call comes first.
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
      ::_exit(3);
    ::_exit(install_root_writable(folder) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // The exit status has a meaning only after a normal exit; a child killed by a signal stops the
  // test here.
  ASSERT_TRUE(WIFEXITED(status)) << status;
  ASSERT_NE(WEXITSTATUS(status), 3) << "no system-call filter here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "a write test that cannot be removed made the folder unwritable";
  // It is there, written: the filter did refuse its removal.
  std::size_t left = 0;
  for (const auto& e : fs::directory_iterator(folder)) {
    EXPECT_EQ(e.path().filename().string().rfind(".hm-write-test-", 0), 0u) << e.path();
    EXPECT_EQ(read_file(e.path()), "1");
    ++left;
  }
  EXPECT_EQ(left, 1u);
#endif
}

TEST_F(Prepare, WritableDefaultRootProceedsWithoutDialog) {
  RecordingApp app;
  auto result = prepare_game_install(app);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->find("action")->as_string(), "proceed");
  EXPECT_EQ(result->find("install_root")->as_string(), platform::path_to_text(default_install_root()));
  EXPECT_TRUE(app.shown.empty());
  // The write test creates the folder, so an empty install root is there before anything is
  // installed.
  EXPECT_TRUE(fs::is_directory(default_install_root()));
  EXPECT_TRUE(fs::is_empty(default_install_root())) << "the test file is removed";
}

TEST_F(Prepare, UnwritableDefaultRootOffersElevationThenUserFolder) {
  block_folder(default_install_root());
  struct Case {
    // Answers in the order the dialogs appear: true accepts, false declines.
    std::deque<bool> answers;
    json::Value expected;
    std::size_t dialogs;
    bool relaunched;
  };
  json::Value user = json::Value::object();
  user.set("action", "proceed");
  user.set("install_root", platform::path_to_text(user_root()));
  json::Value cancelled = json::Value::object();
  cancelled.set("action", "cancelled");
  json::Value relaunching = json::Value::object();
  relaunching.set("action", "relaunching");
  // Accepting the first question ends the matter with a relaunch. Declining it leads to the
  // second, where true gives "proceed" with the user folder and false gives "cancelled".
  const Case cases[] = {
      {{true}, relaunching, 1, true},
      {{false, true}, user, 2, false},
      {{false, false}, cancelled, 2, false},
  };
  for (const Case& c : cases) {
    // A record from an earlier pass would otherwise satisfy the wait for this one's.
    fs::remove(record);
    // The first argument is the launcher's own argument list. It is empty here, so the recorded
    // command carries the marker alone.
    RecordingApp app({}, c.answers);
    auto result = prepare_game_install(app);
    ASSERT_TRUE(result) << result.error();
    // Comparing the whole text also catches extra keys: the cancelled and relaunching answers
    // carry no install_root.
    EXPECT_EQ(json::write_compact(*result), json::write_compact(c.expected));
    // Asserted, because the dialogs are then read by index.
    ASSERT_EQ(app.shown.size(), c.dialogs);
    EXPECT_EQ(app.shown[0].title, "Administrator permission required");
    // The elevation questions stand alone, owned by no window.
    for (const MessageDialog& d : app.shown) EXPECT_FALSE(d.owned_by_window) << d.title;
    EXPECT_EQ(app.shown[0].message,
              "Installing the game to:\n  " + platform::path_to_text(default_install_root()) +
                  "\n\nrequires administrator permission.\n\nLauncher location:\n  " +
                  platform::path_to_text(program_files() / "Harrowmere" / "launcher") +
                  "\n\nAllow Windows to show the UAC prompt and restart the launcher as administrator?");
    if (c.dialogs > 1) {
      EXPECT_EQ(app.shown[1].title, "Alternative install location");
      EXPECT_EQ(app.shown[1].message, "Install to your user folder instead?\n\n  " +
                                          platform::path_to_text(user_root()) +
                                          "\n\n(No administrator permission needed.)");
    }
    EXPECT_EQ(app.exit_requests, c.relaunched ? 1 : 0);
    if (c.relaunched) {
      EXPECT_EQ(app.exit_code, 0);
      auto records = wait_for_records(record, 1);
      ASSERT_EQ(records.size(), 1u);
      EXPECT_EQ(string_items(*records[0].find("args")),
                shell_args(start_process_command(*platform::current_exe(), "'--install-game'")));
    }
    EXPECT_FALSE(fs::exists(user_root())) << "the user folder is only tested by the install";
  }
}

TEST_F(Prepare, RelaunchPassesOwnArgumentsWithMarkerOnceAtEnd) {
  // Each pair holds the launcher's own arguments and the list expected in the command. For
  // "--install-game", "a", "--install-game" both markers are dropped, "a" stays and one marker is
  // added at the end. An empty argument is left out, but a single blank is kept.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{}, "'--install-game'"},
      {{"a", "b"}, "'a', 'b', '--install-game'"},
      {{"--install-game", "a", "--install-game"}, "'a', '--install-game'"},
      // Windows PowerShell 5.1 refuses an empty element of -ArgumentList.
      {{"it's", ""}, "'it''s', '--install-game'"},
      {{"", "", "a", ""}, "'a', '--install-game'"},
      {{"", " "}, "' ', '--install-game'"},
  };
  for (const auto& [own, arg_list] : cases) {
    fs::remove(record);
    RecordingApp app(own);
    auto result = relaunch_elevated(app, {"--install-game"});
    ASSERT_TRUE(result) << result.error();
    auto records = wait_for_records(record, 1);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(string_items(*records[0].find("args")),
              shell_args(start_process_command(*platform::current_exe(), arg_list)));
    // On Windows another fake stands first on the search path, so the recorded program path shows
    // that the one in the system folder was started.
    EXPECT_EQ(fs::path(records[0].find("program")->as_string()), expected_shell());
    // The elevated copy learns whom to wait for before it opens the data folder.
    EXPECT_EQ(text_of(records[0], "restartedFrom"), std::to_string(platform::current_process_id()));
    EXPECT_EQ(app.exit_requests, 0) << "relaunch_elevated leaves exiting to its caller";
  }
}

// clang-format 14 misreads this test's conditional blocks and folds it flat.
// clang-format off
TEST_F(Prepare, FailuresNameTheirCause) {
  {
    // A folder that this test does not create, so the search path leads to no PowerShell.
    ScopedEnv no_shell("PATH", platform::path_to_text(root / "empty"));
#ifdef _WIN32
    system_shell.reset();
    const SystemProgram none(kSystemPowershell, fs::path());
#endif
    block_folder(default_install_root());
    RecordingApp app({}, {true});
    auto result = prepare_game_install(app);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().rfind("Failed to request administrator access: ", 0), 0u) << result.error();
    // Something must follow the prefix, but the reason is the system's own and is not compared.
    EXPECT_GT(result.error().size(), std::string("Failed to request administrator access: ").size());
    // With no elevated copy on its way, the launcher must stay open.
    EXPECT_EQ(app.exit_requests, 0);
  }
  {
    // Without these there is no default folder to test or to name in a question, so the error
    // comes before any dialog.
    ScopedEnv pf("ProgramFiles", std::nullopt);
    ScopedEnv pf86("ProgramFiles(x86)", std::nullopt);
    RecordingApp app({}, {true});
    auto result = prepare_game_install(app);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Could not resolve Program Files directory");
    EXPECT_TRUE(app.shown.empty());
  }
#ifndef _WIN32
  {
    // The default folder is still blocked from the first block, so the elevation question is asked
    // and declined. The user folder then cannot be resolved, and the second question is not
    // reached: one dialog, though two answers were ready.
    ScopedEnv xdg("XDG_DATA_HOME", std::nullopt);
    ScopedEnv home("HOME", std::nullopt);
    RecordingApp app({}, {false, true});
    auto result = prepare_game_install(app);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Could not resolve local app data directory");
    EXPECT_EQ(app.shown.size(), 1u);
  }
#endif
}
// clang-format on

TEST(LaunchArgs, ReturnsOwnArgumentsUnchanged) {
  RecordingApp none;
  EXPECT_EQ(json::write_compact(get_launch_args(none)), "[]");
  // Unlike a relaunch, this keeps the empty argument and leaves the marker where it stands.
  RecordingApp some({"a b", "--install-game", ""});
  EXPECT_EQ(json::write_compact(get_launch_args(some)), R"(["a b","--install-game",""])");
}

// Through the harness, from a launcher whose path holds a single quote: the
// dialog, the exact PowerShell command line, and the exit request.
TEST_F(Prepare, HarnessRelaunchFromQuotedPath) {
  const fs::path launcher = root / "O'Brien Games" / ("launcher-cli" + exe_suffix());
  fs::create_directories(launcher.parent_path());
  // The launcher puts its own path into the command, so a copy has to run from the folder with the
  // quote in its name.
  fs::copy_file(HM_LAUNCHER_CLI, launcher);
  block_folder(default_install_root());

  // What follows the bare "--" is the launcher's own arguments. The marker stands in the middle
  // here and must come out last.
  std::vector<std::string> args = {"--dialog",       "ok", "prepare_game_install", "--", "a",
                                   "--install-game", "b"};
#ifdef _WIN32
  // Wine hands every process its own ProgramFiles: the harness sets it itself.
  args.insert(args.begin(), {"--env", "ProgramFiles=" + platform::path_to_text(program_files()), "--env",
                             "ProgramFiles(x86)", "--as-unelevated"});
#endif
  auto run = run_program(launcher, args);
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  ASSERT_EQ(run.dialogs().size(), 1u);
  EXPECT_EQ(run.dialogs()[0].find("title")->as_string(), "Administrator permission required");
  EXPECT_EQ(run.exit_code(), std::optional<int>(0));
  EXPECT_EQ(json::write_compact(*run.ok()), R"({"action":"relaunching"})");

  auto records = wait_for_records(record, 1);
  ASSERT_EQ(records.size(), 1u);
  // The running executable as the system reports it (on Linux with links resolved).
#ifdef _WIN32
  const fs::path running = launcher;
#else
  const fs::path running = fs::canonical(launcher);
#endif
  std::string quoted_exe;
  // Doubled by hand instead of with powershell_quote, so the expected text does not rest on the
  // code under test. O'Brien becomes O''Brien.
  for (char c : platform::path_to_text(running)) quoted_exe += c == '\'' ? "''" : std::string(1, c);
  EXPECT_EQ(string_items(*records[0].find("args")),
            shell_args("Start-Process -FilePath '" + quoted_exe +
                       "' -ArgumentList 'a', 'b', '--install-game' -Verb RunAs"));
}

TEST_F(Prepare, HarnessCancelThenUserFolder) {
  block_folder(default_install_root());
  struct Case {
    std::vector<std::string> dialogs;
    std::string answer;
  };
  const Case cases[] = {
      {{"cancel", "ok"},
       R"({"action":"proceed","install_root":)" + json::write_compact(platform::path_to_text(user_root())) +
           "}"},
      {{"cancel", "cancel"}, R"({"action":"cancelled"})"},
      {{}, R"({"action":"cancelled"})"},  // dialogs with no answer are cancelled
  };
  for (const Case& c : cases) {
    std::vector<std::string> args;
    // Each answer becomes a --dialog option of its own, in the order the questions are asked.
    for (const std::string& d : c.dialogs) args.insert(args.end(), {"--dialog", d});
    args.push_back("prepare_game_install");
    auto run = run_cli(args);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(json::write_compact(*run.ok()), c.answer);
    // Two in each case: cancelling the first question, even for want of an answer, leads on to the
    // second.
    EXPECT_EQ(run.dialogs().size(), 2u);
    EXPECT_EQ(run.exit_code(), std::nullopt);
  }
  EXPECT_FALSE(fs::exists(record)) << "no relaunch was requested";
}

}  // namespace
}  // namespace hm::test
