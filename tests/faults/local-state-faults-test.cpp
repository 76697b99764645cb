// Settings and session files under real faults: the disk fills up during a
// save, the launcher is killed while saving, two launchers save at once.
// Whatever happens, each file holds a complete earlier or later content.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include "json/json.h"
#include "platform/platform.h"
#include "state/session-files.h"
#include "state/settings.h"
#include "support.h"

extern char** environ;

namespace hm::test {
namespace {

using namespace std::chrono_literals;

std::string no_space_text() {
  return platform::error_text(std::make_error_code(std::errc::no_space_on_device));
}

GameSessionPayload session_with(std::string token) {
  GameSessionPayload p;
  p.auth_token = std::move(token);
  p.uid = "player-1";
  p.email = "player@example.com";
  p.issued_at = 1765000000000;
  return p;
}

std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
  return names;
}

// Starts launcher-cli with `args`, silenced; answers its process id.
pid_t start_cli(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {HM_LAUNCHER_CLI};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> cargv;
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, cargv[0], &actions, nullptr, cargv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  EXPECT_EQ(rc, 0) << "could not start " << argv[0];
  return pid;
}

int wait_status(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

std::string settings_args(const std::string& path) {
  json::Value s = json::Value::object();
  s.set("gameInstallPath", path);
  json::Value a = json::Value::object();
  a.set("settings", std::move(s));
  return json::write_compact(a);
}

std::string session_args(const std::string& token) {
  json::Value s = json::Value::object();
  s.set("authToken", token);
  s.set("uid", "player-1");
  s.set("issuedAt", 1);
  json::Value a = json::Value::object();
  a.set("session", std::move(s));
  return json::write_compact(a);
}

// The data folder on a tmpfs of its own, mounted for the test and small
// enough to fill in a moment.
class FullDisk : public Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    mount_point = root / "small-disk";
    fs::create_directories(mount_point);
    if (::mount("hm-fault-tmpfs", mount_point.c_str(), "tmpfs", 0, "size=1m,mode=0700") != 0) {
      GTEST_SKIP() << "mounting a tmpfs is not allowed here (" << std::strerror(errno)
                   << "): the full-disk tests need root";
    }
    mounted = true;
    set_env("XDG_DATA_HOME", mount_point.string());
  }
  void TearDown() override {
    if (mounted) ::umount2(mount_point.c_str(), MNT_DETACH);
    Sandbox::TearDown();
  }

  // Writes a filler file until the disk refuses another byte.
  void fill_disk() {
    const fs::path filler = mount_point / "filler";
    const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    ASSERT_GE(fd, 0);
    const std::string block(4096, 'f');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    // A last partial page, if any room remains.
    while (::write(fd, "f", 1) > 0) {
    }
    ::close(fd);
  }
  void free_disk() { fs::remove(mount_point / "filler"); }

  fs::path mount_point;
  bool mounted = false;
};

TEST_F(FullDisk, SaveAndSessionWriteFailWithTheSystemsTextAndKeepTheEarlierFiles) {
  const LauncherSettings before{"/games/before"};
  ASSERT_TRUE(save_settings(before));
  ASSERT_TRUE(write_session_file(session_with("token-before")));
  const fs::path folder = mount_point / "Harrowmere";
  const std::string settings_before = read_file(folder / "settings.json");
  const std::string session_before = read_file(folder / "session.json");

  fill_disk();
  // Values larger than any slack left in the files' last pages.
  const std::string big(20'000, 'x');
  auto saved = save_settings(LauncherSettings{"/games/" + big});
  ASSERT_FALSE(saved);
  EXPECT_NE(saved.error().find(no_space_text()), std::string::npos) << saved.error();
  auto written = write_session_file(session_with("token-" + big));
  ASSERT_FALSE(written);
  EXPECT_NE(written.error().find(no_space_text()), std::string::npos) << written.error();

  EXPECT_EQ(read_file(folder / "settings.json"), settings_before);
  EXPECT_EQ(read_file(folder / "session.json"), session_before);
  auto loaded = load_settings();
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(loaded->game_install_path, "/games/before");
  EXPECT_EQ(names_in(folder), (std::set<std::string>{"settings.json", "session.json"}))
      << "a failed save leaves no temporary file";

  // Through the harness, as the page would meet it.
  CliRun cli = run_cli({"save_settings", settings_args("/games/" + big)});
  ASSERT_TRUE(cli.error()) << cli.out << cli.err;
  EXPECT_NE(cli.error()->find(no_space_text()), std::string::npos) << *cli.error();
  EXPECT_EQ(read_file(folder / "settings.json"), settings_before);

  free_disk();
  ASSERT_TRUE(save_settings(LauncherSettings{"/games/" + big}));
  ASSERT_TRUE(write_session_file(session_with("token-after")));
  auto after = load_settings();
  ASSERT_TRUE(after) << after.error();
  EXPECT_EQ(after->game_install_path, "/games/" + big);
  EXPECT_NE(read_file(folder / "session.json").find("token-after"), std::string::npos);
  EXPECT_EQ(names_in(folder), (std::set<std::string>{"settings.json", "session.json"}));
}

class KilledSaves : public Sandbox {};

// SIGKILL at random moments of repeated saves through launcher-cli: every
// look at the file finds one whole content that some save wrote, and the next
// save clears what the killed ones left.
TEST_F(KilledSaves, TheFileIsAlwaysTheOldOrTheNewContent) {
  const fs::path folder = data_folder();
  std::mt19937 random(20261216);
  struct Kind {
    const char* file;
    std::string (*args)(const std::string&);
    const char* command;
    std::string (*value_of)(const std::string& text);
  };
  const Kind kinds[] = {
      {"settings.json", settings_args, "save_settings",
       [](const std::string& text) {
         auto s = parse_settings(text);
         return s ? s->game_install_path : std::string("(unreadable)");
       }},
      {"session.json", session_args, "write_session_file",
       [](const std::string& text) {
         auto v = json::parse(text);
         if (!v || !v->find("authToken")) return std::string("(unreadable)");
         return v->find("authToken")->as_string();
       }},
  };
  for (const Kind& kind : kinds) {
    std::set<std::string> written = {"timing"};
    int killed = 0, finished = 0, temps_left = 0;
    // Kill moments spread over one whole save as this machine runs it now: the
    // quickest of three, so that a slow first start does not stretch the window
    // past the saves it is meant to interrupt.
    long long window_us = 0;
    for (int t = 0; t < 3; ++t) {
      const auto t0 = std::chrono::steady_clock::now();
      const pid_t timed = start_cli({kind.command, kind.args("timing")});
      ASSERT_GT(timed, 0);
      wait_status(timed);
      const long long took =
          std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0)
              .count();
      window_us = t == 0 ? took : std::min(window_us, took);
    }
    window_us = std::max<long long>(1000, window_us);
    for (int i = 0; i < 60; ++i) {
      // Large enough that writing takes a while; one argument may hold at most 128 KiB.
      const std::string value =
          "v" + std::to_string(i) + "-" + std::string(100'000, static_cast<char>('a' + i % 26));
      written.insert(value);
      const pid_t pid = start_cli({kind.command, kind.args(value)});
      // Never kill(-1) or a process group: only the child just started.
      ASSERT_GT(pid, 0);
      std::this_thread::sleep_for(std::chrono::microseconds(static_cast<long long>(random() % window_us)));
      ::kill(pid, SIGKILL);
      // Counted only when the kill ended the save: a child that had already
      // finished (a zombie) takes the signal and still reports its exit.
      const int status = wait_status(pid);
      if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) ++killed;
      const fs::path file = folder / kind.file;
      if (!fs::exists(file)) continue;
      const std::string seen = kind.value_of(read_file(file));
      if (seen == value) ++finished;
      for (const std::string& name : names_in(folder)) {
        if (name.find(".tmp-") != std::string::npos) ++temps_left;
      }
      EXPECT_TRUE(written.count(seen)) << kind.file << " after kill " << i << " holds " << seen.substr(0, 40);
    }
    EXPECT_GT(killed, 0) << "no save was killed while running: the test proved nothing";
    std::cout << kind.file << ": 60 saves over " << window_us << " us each, " << killed
              << " killed while running, " << finished << " had replaced the file, temporary files seen "
              << temps_left << " times\n";
    // A save that runs to its end removes what the killed ones left.
    CliRun last = run_cli({kind.command, kind.args("last")});
    ASSERT_FALSE(last.error()) << last.out << last.err;
    EXPECT_EQ(kind.value_of(read_file(folder / kind.file)), "last");
    for (const std::string& name : names_in(folder)) {
      EXPECT_EQ(name.find(".tmp-"), std::string::npos) << "left behind: " << name;
    }
  }
}

// Two launchers saving settings and writing sessions at the same time: each
// file always ends as one whole save of one of them.
TEST_F(KilledSaves, TwoLaunchersSavingAtOnceLeaveWholeFiles) {
  const fs::path folder = data_folder();
  std::set<std::string> written;
  std::vector<std::string> values;
  for (int who = 0; who < 2; ++who) {
    for (int i = 0; i < 15; ++i) {
      values.push_back("launcher" + std::to_string(who) + "-" + std::to_string(i) + std::string(50'000, 'z'));
      written.insert(values.back());
    }
  }
  auto run_many = [&](int who) {
    for (int i = 0; i < 15; ++i) {
      const std::string& v = values[static_cast<std::size_t>(who * 15 + i)];
      const CliRun a =
          run_cli({"save_settings", settings_args(v), "--then", "write_session_file", session_args(v)});
      EXPECT_FALSE(a.error()) << a.out << a.err;
    }
  };
  std::thread first(run_many, 0);
  std::thread second(run_many, 1);
  first.join();
  second.join();
  auto s = parse_settings(read_file(folder / "settings.json"));
  ASSERT_TRUE(s) << s.error();
  EXPECT_TRUE(written.count(s->game_install_path));
  auto v = json::parse(read_file(folder / "session.json"));
  ASSERT_TRUE(v) << v.error();
  EXPECT_TRUE(written.count(v->find("authToken")->as_string()));
  for (const std::string& name : names_in(folder)) {
    EXPECT_EQ(name.find(".tmp-"), std::string::npos) << "left behind: " << name;
  }
}

// A save's bytes are flushed to the disk before the file takes its name:
// otherwise a power cut after the rename can leave an empty file where the
// old one was. launcher-cli runs with a preloaded recorder of its flushes and
// renames; a kill could not tell the difference.
TEST_F(KilledSaves, EachSaveIsFlushedBeforeItsRename) {
  const fs::path folder = data_folder();
  const fs::path log = root / "calls.txt";
  std::string asan = "verify_asan_link_order=0";
  if (const char* old = std::getenv("ASAN_OPTIONS")) asan = std::string(old) + ":" + asan;
  // Twice: the second save replaces a file that is there.
  for (const std::string value : {"first", "second"}) {
    fs::remove(log);
    CliRun run =
        run_cli({"save_settings", settings_args("/games/" + value), "--then", "write_session_file",
                 session_args(value)},
                {{"LD_PRELOAD", HM_CALL_RECORDER}, {"HM_CALL_LOG", log.string()}, {"ASAN_OPTIONS", asan}});
    ASSERT_FALSE(run.error()) << run.out << run.err;
    std::vector<std::string> lines;
    {
      std::istringstream in(read_file(log));
      for (std::string line; std::getline(in, line);) lines.push_back(line);
    }
    for (const char* file : {"settings.json", "session.json"}) {
      SCOPED_TRACE(std::string(file) + ", " + value + " save");
      const std::string target = (folder / file).string();
      std::size_t renamed = lines.size();
      std::string from;
      for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].starts_with("rename ") && lines[i].ends_with(" " + target)) {
          renamed = i;
          from = lines[i].substr(7, lines[i].size() - 8 - target.size());
        }
      }
      ASSERT_LT(renamed, lines.size()) << "no rename onto " << target << " among\n" << read_file(log);
      EXPECT_TRUE(from.starts_with(target + ".tmp-")) << from;
      const auto flushed =
          std::find(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(renamed), "fsync " + from);
      EXPECT_NE(flushed, lines.begin() + static_cast<std::ptrdiff_t>(renamed))
          << from << " was not flushed before its rename:\n"
          << read_file(log);
    }
    EXPECT_TRUE(read_file(folder / "settings.json").find("/games/" + value) != std::string::npos);
  }
}

}  // namespace
}  // namespace hm::test
