#pragma once
// The update tests' fixture: a build 1.0 installed from the loopback server,
// with files of the player's own beside it, and a build 2.0 that changes one
// file, adds one and drops one.
#include <map>
#include <string>
#include <vector>

#include "game/game-update.h"
#include "install-support.h"

namespace hm::test {

class UpdateTest : public InstallTest {
 protected:
  ServedFile v1_a() { return served("Game/Content/Paks/a.pak", pattern(90'000, 11)); }
  ServedFile v1_b() { return served("Game/Content/Paks/b.pak", pattern(60'000, 12)); }
  ServedFile v1_c() { return served("Game/Content/Movies/c.bk2", pattern(30'000, 13)); }
  ServedFile v2_b() { return served("Game/Content/Paks/b.pak", pattern(70'000, 22)); }
  ServedFile v2_d() { return served("Game/Content/Paks/d.pak", pattern(40'000, 24)); }

  std::vector<ServedFile> build_v1() { return {v1_a(), v1_b(), v1_c(), game_exe()}; }
  // Publishes 2.0, its added file as given.
  void publish_v2_with(const ServedFile& d);
  void publish_v2() { publish_v2_with(v2_d()); }
  // Installs 1.0 into the default root and puts the player's files beside it.
  void install_v1();

  std::string manifest_url() { return nginx().https_base() + "/downloads/game/manifest.json"; }
  std::string update_args(bool verify = false);
  Result<json::Value> update(bool verify = false);

  // The game root's files, the launcher's own (names starting with a dot) left out.
  std::map<std::string, std::string> game_files();
  // Everything under the game root: files with their bytes, folders, links.
  std::map<std::string, std::string> game_tree();
  std::map<std::string, std::string> expected_v1();
  std::map<std::string, std::string> expected_v2();
  std::vector<std::string> installed_manifest_paths();

  // The game files' requests nginx has served since the last mark, in order.
  void mark_log();
  std::vector<std::string> fetched_since_mark();

  std::map<std::string, std::string> players_files() {
    return {{"Saved/SaveGames/slot1.sav", "the player's save"}, {"Game/Content/Paks/mod.pak", "a mod"}};
  }

 private:
  std::size_t mark_ = 0;
};

}  // namespace hm::test
