// uninstall_game through the harness: the question names the folder; Cancel
// changes nothing; OK removes exactly what the installed manifest lists and
// answers what stayed.
#include <gtest/gtest.h>

#include "platform/platform.h"
#include "state/settings.h"
#include "update-support.h"

namespace hm::test {
namespace {

TEST_F(UpdateTest, UninstallRemovesOnlyTheListedFilesAndSaysWhatItKept) {
  install_v1();
  // A listed name that became a link: it goes as a name, what it names stays.
  write_file(root / "outside" / "victim.bk2", "not the launcher's");
  fs::remove(default_install_root() / v1_c().path);
  fs::create_symlink(root / "outside" / "victim.bk2", default_install_root() / v1_c().path);
  const auto before = game_tree();

  auto cancelled = run_cli({"--dialog", "cancel", "uninstall_game"});
  ASSERT_EQ(cancelled.status, 0) << cancelled.out << cancelled.err;
  EXPECT_TRUE(cancelled.ok()->is_null());
  ASSERT_EQ(cancelled.dialogs().size(), 1u);
  EXPECT_NE(text_of(cancelled.dialogs()[0], "message").find("\n  " + default_install_root().string() + "\n"),
            std::string::npos)
      << cancelled.out;
  EXPECT_EQ(game_tree(), before);

  // The player's speed limit outlives the uninstall, which clears only the folder.
  ASSERT_TRUE(update_settings([](LauncherSettings& s) { s.download_limit_mbps = 2; }));
  auto run = run_cli({"--dialog", "ok", "uninstall_game"});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(json::write_compact(*run.ok()),
            R"({"removedFiles":4,"keptFiles":["Game/Content/Paks/mod.pak","Saved/SaveGames/slot1.sav"]})");
  EXPECT_EQ(game_files(), players_files());
  // The folders the game's files left empty went; the launcher's own files too.
  EXPECT_FALSE(fs::exists(default_install_root() / "Game" / "Content" / "Movies"));
  EXPECT_FALSE(fs::exists(default_install_root() / "MyProject"));
  EXPECT_FALSE(fs::exists(default_install_root() / ".installed-manifest.json"));
  EXPECT_FALSE(fs::exists(default_install_root() / ".install-record.json"));
  EXPECT_EQ(read_file(root / "outside" / "victim.bk2"), "not the launcher's");
  auto status = run_cli({"get_game_install_status"});
  EXPECT_EQ(json::write_compact(*status.ok()),
            R"({"installed":false,"gameRoot":"","exePath":"","manifestVersion":null})");
  auto settings = run_cli({"load_settings"});
  EXPECT_EQ(json::write_compact(*settings.ok()), R"({"gameInstallPath":"","downloadLimitMBps":2})");

  // Nothing installed any more: nothing to uninstall.
  auto again = run_cli({"--dialog", "ok", "uninstall_game"});
  EXPECT_EQ(again.error(), std::optional<std::string>("Game is not installed."));
}

TEST_F(UpdateTest, AnInstallThatKeptNoListIsNotUninstalledFileByFile) {
  install_v1();
  fs::remove(default_install_root() / ".installed-manifest.json");
  const auto before = game_tree();
  auto run = run_cli({"--dialog", "ok", "uninstall_game"});
  EXPECT_EQ(run.error(),
            std::optional<std::string>("The launcher has no list of the files it installed under:\n  " +
                                       default_install_root().string() +
                                       "\n\nVerify the game files once, then uninstall it."));
  EXPECT_TRUE(run.dialogs().empty());
  EXPECT_EQ(game_tree(), before);
}

}  // namespace
}  // namespace hm::test
