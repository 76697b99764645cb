// An update's commit killed at each of its steps, in a child process that
// ends on the spot: afterwards the game root holds one build or the other,
// whole, and what comes next (a check, a launch, another update) finishes it.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "game/game-launch.h"
#include "game/install-locations.h"
#include "game/update-commit.h"
#include "platform/free-space.h"
#include "platform/platform.h"
#include "state/settings.h"
#include "update-support.h"

namespace hm::test {
namespace {

int g_kill_at = -1;

void kill_at_step(int step) {
  if (step == g_kill_at) ::_exit(0);
}

constexpr int kCommitFinished = 100;

TEST_F(UpdateTest, KilledAtEveryStepOfTheCommitTheGameIsEitherBuildWhole) {
  int finished_at = -1;
  for (int step = 0; step < 64 && finished_at < 0; ++step) {
    SCOPED_TRACE("killed before commit step " + std::to_string(step));
    fs::remove_all(default_install_root());
    install_v1();
    publish_v2();

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      g_kill_at = step;
      set_commit_step_observer(kill_at_step);
      auto r = update();
      ::_exit(r ? kCommitFinished : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == kCommitFinished) {
      finished_at = step;
      break;
    }
    ASSERT_EQ(WEXITSTATUS(status), 0);

    auto game = get_game_install_status();
    ASSERT_TRUE(game);
    const fs::path update_folder = default_install_root() / ".hm-update";
    if (step < 2) {
      // Before its intent is on disk the commit has changed nothing.
      EXPECT_EQ(game_files(), expected_v1());
      EXPECT_TRUE(game->find("installed")->as_bool());
      EXPECT_EQ(game->find("manifestVersion")->as_string(), "1.0");
      auto again = update();
      ASSERT_TRUE(again) << again.error();
    } else if (fs::exists(update_folder / "commit.json")) {
      // Half an update is not called installed, then the next start finishes it.
      EXPECT_FALSE(game->find("installed")->as_bool());
      if (step % 2 == 0) {
        auto check = check_game_update(app, manifest_url());
        ASSERT_TRUE(check) << check.error();
        EXPECT_FALSE(check->find("available")->as_bool());
      } else {
        (void)launch_game(app, "", GameSessionPayload{"token", "player-1"});
      }
    } else {
      // Past its intent: the update is done, only its folder's tidying was cut short.
      EXPECT_TRUE(game->find("installed")->as_bool());
      auto check = check_game_update(app, manifest_url());
      ASSERT_TRUE(check) << check.error();
      EXPECT_FALSE(check->find("available")->as_bool());
    }
    EXPECT_EQ(game_files(), expected_v2());
    EXPECT_EQ(installed_manifest_paths(),
              (std::vector<std::string>{v1_a().path, v2_b().path, v2_d().path, kExePath}));
    game = get_game_install_status();
    ASSERT_TRUE(game);
    EXPECT_TRUE(game->find("installed")->as_bool());
    EXPECT_EQ(game->find("manifestVersion")->as_string(), "2.0");
    EXPECT_FALSE(fs::exists(update_folder / "commit.json"));
    EXPECT_FALSE(fs::exists(update_folder / "files" / v2_b().path));
  }
  // Two to record the intent, one a move (two files), one a removal, four to end.
  EXPECT_EQ(finished_at, 2 + 2 + 1 + 4);
}

// An update stages every file it fetches beside the copy it replaces until
// the commit: a volume without room for all of them refuses it before any is
// fetched. Room made, the same update goes through at the saved speed limit,
// which its commit does not drop.
TEST_F(UpdateTest, AnUpdateWithoutRoomToStageIsRefusedBeforeAnyFileIsFetched) {
  const fs::path game = default_install_root();
  fs::create_directories(game);
  if (::mount("hm-fault-tmpfs", game.c_str(), "tmpfs", 0, "size=2m") != 0)
    GTEST_SKIP() << "mounting a tmpfs is not allowed here (" << std::strerror(errno) << ")";
  struct Unmount {
    fs::path at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{game};
  ASSERT_NO_FATAL_FAILURE(install_v1());
  publish_v2();
  // b.pak (70 kB) and d.pak (40 kB) to stage; room for 50 kB.
  const auto free = platform::free_space(game);
  ASSERT_TRUE(free);
  ASSERT_GT(*free, 50'000u);
  write_file(game / ".filler", std::string(*free - 50'000, 'f'));
  mark_log();
  auto refused = update();
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("Not enough free disk space for the download in:\n  " +
                                          platform::path_to_text(game) +
                                          "\n\nIt needs 110.0 kB (110,000 bytes); only "))
      << refused.error();
  EXPECT_TRUE(fetched_since_mark().empty());
  EXPECT_EQ(game_files(), expected_v1());

  fs::remove(game / ".filler");
  ASSERT_TRUE(save_settings({.game_install_path = platform::path_to_text(game), .download_limit_mbps = 0.1}));
  const auto start = std::chrono::steady_clock::now();
  auto updated = update();
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(updated) << updated.error();
  EXPECT_EQ(game_files(), expected_v2());
  // 110 kB at 0.1 MB/s, less each file's first read of 25 kB.
  EXPECT_GE(took, std::chrono::milliseconds(550));
  EXPECT_EQ(load_settings()->download_limit_mbps, 0.1);
}

}  // namespace
}  // namespace hm::test
