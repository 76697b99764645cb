// The command boundary, driven through launcher-cli as the page would drive it,
// and in process where a front end must misbehave.
#include <condition_variable>
#include <mutex>
#include <new>
#include <stdexcept>
#include <thread>

#include "app/commands.h"
#include "app/platform-ops.h"
#include "host/app-handle.h"
#include "recording-app.h"
#include "support.h"

namespace hm {
namespace {

using test::run_cli;
namespace fs = std::filesystem;

// Exercises the command layer from two sides. The CommandsTest cases start the CLI through run_cli
// and judge it by exit status, printed JSON and the files left under the sandbox's data folder, so
// calls within one test build on what earlier ones wrote and their order matters. The CommandGuard
// cases stay in process, hand a collecting Reply to the dispatch functions or to answer_guarded,
// and check that an exception in the work turns into exactly one answer.
class CommandsTest : public test::Sandbox {};

TEST_F(CommandsTest, ArgumentErrors) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  // Each row pairs one command line with the exact error text, so a changed wording fails here.
  // The two launch_game rows also pin what counts as missing: an empty gameInstallPath is present,
  // so session is the key reported, while an empty session object does not hide the absent
  // gameInstallPath. The array of two is refused because settings in positional form has fewer
  // elements than that; SettingsRoundTrip passes one and succeeds.
  const Case cases[] = {
      {{"Load_Settings"}, "Command Load_Settings not found"},
      {{"nope", R"({"a": 1})"}, "Command nope not found"},
      {{"install_game", R"({"cdnBaseUrl": "http://127.0.0.1:9"})"},
       "command install_game missing required key manifestUrl"},
      {{"install_game", R"({"manifestUrl": 1, "cdnBaseUrl": "x"})"},
       "invalid args `manifestUrl` for command `install_game`: invalid type: integer `1`, expected a string"},
      {{"install_game", R"({"manifestUrl": "x", "cdnBaseUrl": "y", "installRoot": 5})"},
       "invalid args `installRoot` for command `install_game`: invalid type: integer `5`, expected a string"},
      {{"save_settings"}, "command save_settings missing required key settings"},
      {{"save_settings", R"({"settings": {"gameInstallPath": null}})"},
       "invalid args `settings` for command `save_settings`: invalid type: null, expected a string"},
      {{"save_settings", R"({"settings": ["a", "b"]})"},
       "invalid args `settings` for command `save_settings`: invalid length 2, expected fewer elements in "
       "array"},
      {{"save_settings", R"({"settings": {"gameInstallPath": "g", "downloadLimitMBps": 0}})"},
       "invalid args `settings` for command `save_settings`: invalid value: integer `0`, expected a positive "
       "download speed limit in MB/s"},
      {{"save_settings", R"({"settings": {"gameInstallPath": "g", "downloadLimitMBps": "fast"}})"},
       "invalid args `settings` for command `save_settings`: invalid type: string \"fast\", expected a "
       "positive download speed limit in MB/s"},
      {{"write_session_file", R"({"session": {"uid": "u", "issuedAt": 1}})"},
       "invalid args `session` for command `write_session_file`: missing field `authToken`"},
      {{"write_session_file",
        R"({"session": {"authToken": "t", "uid": "u", "issuedAt": 1, "serverPort": 70000}})"},
       "invalid args `session` for command `write_session_file`: invalid value: integer `70000`, expected "
       "u16"},
      {{"launch_game", R"({"session": {}})"}, "command launch_game missing required key gameInstallPath"},
      {{"launch_game", R"({"gameInstallPath": ""})"}, "command launch_game missing required key session"},
  };
  for (const auto& c : cases) {
    // Every row is a separate run, and the checks are EXPECT, so one wrong message does not hide
    // the rows after it.
    auto run = run_cli(c.args);
    EXPECT_EQ(run.status, 1) << c.args[0] << run.err;
    // The fallback text matches no expected error, so a run that reports none fails the comparison
    // instead of reading an empty optional.
    EXPECT_EQ(run.error().value_or("<none>"), c.error) << c.args[0];
  }
  // Nothing reached the disk: the settings were never saved.
  EXPECT_FALSE(fs::exists(data_home() / "Harrowmere" / "settings.json"));
}

TEST_F(CommandsTest, SettingsRoundTrip) {
  auto first = run_cli({"load_settings"});
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.out, "{\"ok\":{\"gameInstallPath\":\"\"}}\n");
  // Loading creates the folder but not the file; the empty path in the answer is the default, not
  // something read from disk.
  EXPECT_TRUE(fs::is_directory(data_home() / "Harrowmere"));
  EXPECT_FALSE(fs::exists(data_home() / "Harrowmere" / "settings.json"));

  // The positional form and unknown keys are accepted.
  auto saved = run_cli({"save_settings", R"({"settings": ["D:\\Games"], "extra": true})"});
  ASSERT_EQ(saved.status, 0) << saved.err;
  EXPECT_EQ(saved.out, "{\"ok\":null}\n");
  // The JSON argument holds D:\\Games, which parses to D:\Games and is escaped again on writing.
  // The four backslashes in this literal are therefore two in the file. The extra key is accepted
  // but not stored, and the file has no final newline, unlike the CLI's output.
  EXPECT_EQ(test::read_file(data_home() / "Harrowmere" / "settings.json"),
            "{\n  \"gameInstallPath\": \"D:\\\\Games\"\n}");
  auto loaded = run_cli({"load_settings"});
  EXPECT_EQ(loaded.out, "{\"ok\":{\"gameInstallPath\":\"D:\\\\Games\"}}\n");
}

// save_settings writes what the page sends: a limit it sends is kept, one it
// leaves out (the field emptied) is cleared; load_settings shows it.
TEST_F(CommandsTest, TheSpeedLimitIsKeptOrClearedAsTheSettingsSay) {
  const fs::path file = data_home() / "Harrowmere" / "settings.json";
  auto kept =
      run_cli({"save_settings", R"({"settings": {"gameInstallPath": "g", "downloadLimitMBps": 2.5}})"});
  ASSERT_EQ(kept.status, 0) << kept.err;
  EXPECT_EQ(test::read_file(file), "{\n  \"gameInstallPath\": \"g\",\n  \"downloadLimitMBps\": 2.5\n}");
  EXPECT_EQ(run_cli({"load_settings"}).out,
            "{\"ok\":{\"gameInstallPath\":\"g\",\"downloadLimitMBps\":2.5}}\n");
  auto refused =
      run_cli({"save_settings", R"({"settings": {"gameInstallPath": "h", "downloadLimitMBps": -1}})"});
  // The refused call sends the path "h" where the file holds "g", so a partial write of either
  // field would show in the comparison that follows.
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(test::read_file(file), "{\n  \"gameInstallPath\": \"g\",\n  \"downloadLimitMBps\": 2.5\n}")
      << "nothing written";
  auto cleared = run_cli({"save_settings", R"({"settings": {"gameInstallPath": "g"}})"});
  ASSERT_EQ(cleared.status, 0) << cleared.err;
  // A save replaces the whole file rather than merging into it: the earlier 2.5 is gone because
  // this call did not send it.
  EXPECT_EQ(test::read_file(file), "{\n  \"gameInstallPath\": \"g\"\n}");
}

TEST_F(CommandsTest, SessionForEditorThroughTheSaveDialog) {
  const std::string session = R"({"session": {"authToken": "t", "uid": "u", "issuedAt": 7}})";
  // With no --dialog option the save dialog counts as cancelled, which is a success with a null
  // result, not an error.
  auto cancelled = run_cli({"save_session_file_for_editor", session});
  ASSERT_EQ(cancelled.status, 0) << cancelled.err;
  EXPECT_TRUE(cancelled.ok()->is_null());
  const auto dialogs = cancelled.dialogs();
  // Must be an ASSERT, since the next line indexes the first entry.
  ASSERT_EQ(dialogs.size(), 1u);
  const auto& d = dialogs[0];
  EXPECT_EQ(d.find("kind")->as_string(), "save");
  EXPECT_EQ(d.find("title")->as_string(), "Save session for Unreal Editor");
  EXPECT_EQ(d.find("defaultPath")->as_string(), (data_home() / "Harrowmere").string());
  EXPECT_EQ(d.find("fileName")->as_string(), "session.json");
  EXPECT_EQ(json::write_compact(*d.find("filters")), R"([{"name":"Session JSON","extensions":["json"]}])");
  EXPECT_FALSE(fs::exists(data_home() / "Harrowmere" / "session.json"));

  // Cancelled over an existing session file: the file stays as it was.
  const std::string existing = "{\n  \"authToken\": \"earlier\",\n  \"uid\": \"u\",\n  \"issuedAt\": 1\n}";
  // The token and issuedAt differ from those in the session being saved (1 against 7), so any
  // overwrite would be visible.
  test::write_file(data_home() / "Harrowmere" / "session.json", existing);
  auto cancelled_again = run_cli({"save_session_file_for_editor", session});
  ASSERT_EQ(cancelled_again.status, 0) << cancelled_again.err;
  EXPECT_TRUE(cancelled_again.ok()->is_null());
  EXPECT_EQ(test::read_file(data_home() / "Harrowmere" / "session.json"), existing);

  // A folder that no longer exists is created first.
  const fs::path target = root / "gone" / "deeper" / "session2.json";
  auto saved = run_cli({"--dialog", target.string(), "save_session_file_for_editor", session});
  ASSERT_EQ(saved.status, 0) << saved.err;
  EXPECT_EQ(saved.ok()->as_string(), target.string());
  EXPECT_EQ(test::read_file(target), "{\n  \"authToken\": \"t\",\n  \"uid\": \"u\",\n  \"issuedAt\": 7\n}");
}

TEST_F(CommandsTest, LaunchArgumentsAndUsage) {
  auto none = run_cli({"get_launch_args"});
  EXPECT_EQ(none.out, "{\"ok\":[]}\n");
  // Everything after the -- is handed on as launch arguments, even when it looks like an option,
  // and "a b" stays one argument.
  auto some = run_cli({"get_launch_args", "--", "a b", "--install-game"});
  EXPECT_EQ(some.out, "{\"ok\":[\"a b\",\"--install-game\"]}\n");

  // Status 2 marks a command line that cannot be run, such as unparsable JSON or no command at
  // all; a command that ran and failed gives 1.
  EXPECT_EQ(run_cli({"load_settings", "{not json"}).status, 2);
  EXPECT_EQ(run_cli({}).status, 2);
  // Calls run in order in one process; the first error stops the run.
  auto chain = run_cli({"load_settings", "--then", "nope", "--then", "load_settings"});
  EXPECT_EQ(chain.status, 1);
  // Two lines are the first load_settings result and the error; a third would mean the run went on
  // after the failure.
  ASSERT_EQ(chain.lines.size(), 2u);
  EXPECT_EQ(chain.error().value_or(""), "Command nope not found");
}

TEST(CommandGuard, WhatATaskThrowsIsAnsweredAsAFailure) {
  struct Case {
    const char* call;
    const char* args;
    const char* answer;
  } cases[] = {
      {"pick_game_install_folder", "{}", "The launcher ran out of memory."},
      {"plugin:dialog|open", R"({"directory": true})", "The launcher ran out of memory."},
      {"plugin:dialog|message", R"({"message": "m"})", "The launcher ran out of memory."},
      {"plugin:dialog|save", "{}", "Unexpected failure: no display"},
  };
  const test::ScopedElevation unelevated(false);  // an elevated one opens no file dialog
  // A front end whose dialogs fail as a front end out of memory (or without a
  // display) does, with a real executor.
  test::RecordingApp app;
  app.cfg = builtin_config();
  app.task_mode = test::RecordingApp::Tasks::on_executor;
  // Throws two kinds of exception because they are answered differently: bad_alloc gets the fixed
  // out-of-memory text, while another exception's what() follows "Unexpected failure: ".
  app.on_dialog = [](std::string_view dialog) {
    if (dialog == "save_file") throw std::runtime_error("no display");
    throw std::bad_alloc();
  };
  for (const auto& c : cases) {
    // Fresh for each case, so answers cannot mix. The executor may call reply from another thread,
    // hence the lock around the vector.
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::string> answers;
    Reply reply = [&](Result<json::Value> r) {
      std::lock_guard lock(m);
      answers.push_back(r ? "ok" : r.error());
      cv.notify_all();
    };
    const std::string_view call = c.call;
    if (call.starts_with("plugin:")) {
      dispatch_platform_op(app, call, *json::parse(c.args), reply);
    } else {
      ASSERT_TRUE(dispatch(app, call, *json::parse(c.args), reply));
    }
    std::unique_lock lock(m);
    // The predicate also covers an answer that came before the wait began. If none comes within
    // ten seconds the vector stays empty and the comparison below fails.
    cv.wait_for(lock, std::chrono::seconds(10), [&] { return !answers.empty(); });
    // The lock is released during the sleep, since a second reply would otherwise block on the
    // mutex and go uncounted.
    lock.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // room for a wrong second answer
    lock.lock();
    EXPECT_EQ(answers, std::vector<std::string>{c.answer}) << c.call;
  }
}

TEST(CommandGuard, OneAnswerEvenWhenTheWorkThrowsAfterAnswering) {
  std::vector<std::string> answers;
  answer_guarded([&](Result<json::Value> r) { answers.push_back(r ? "ok" : r.error()); },
                 [](const Reply& answer) {
                   // Answers first and throws afterwards. The guard has to swallow the exception
                   // here: answering it as well would add the out-of-memory text as a second
                   // entry.
                   answer(json::Value());
                   throw std::bad_alloc();
                 });
  EXPECT_EQ(answers, std::vector<std::string>{"ok"});
}

}  // namespace
}  // namespace hm
