// An elevated launcher installs only what its configuration names: its own
// manifest, from its own content server, into the folders it offers. Anything
// else is refused before a request is made or a folder created.
#include <gtest/gtest.h>

#include "game/install-pinning.h"
#include "game/install-prepare.h"
#include "install-support.h"
#include "platform/elevation.h"
#include "platform/platform.h"

namespace hm::test {
namespace {

class PinnedInstall : public InstallTest {
 protected:
  // Leaves each test with a published game, the server's https address as the configured one, and
  // a process that counts as elevated. A test of the unelevated case has to switch that off
  // itself.
  void SetUp() override {
    InstallTest::SetUp();
    publish({game_exe()}, kExePath);
    app.config_.content_base_url = nginx().https_base();
    platform::override_process_elevated(true);
  }
  std::string base() { return nginx().https_base(); }
};

TEST_F(PinnedInstall, AnythingButTheConfiguredInstallIsRefusedBeforeAnyRequestOrFolder) {
  // Lies two levels below the test's folder, so the check on its parent at the end shows that not
  // even "Games" was created on the way.
  const fs::path elsewhere = root / "Games" / "Harrowmere";
  const std::string user = platform::path_to_text(*user_install_root());
  const std::string offered = "\n\nIt offers:\n  " + user;  // no Program Files on this system
  struct Case {
    const char* name;
    // Changes one thing in a request that is otherwise the configured one, so each refusal can be
    // traced to that change.
    std::function<void(InstallGameArgs&)> change;
    std::string configured_base;  // empty: the server's https base
    std::string error;
  };
  const std::string manifest = base() + "/downloads/game/manifest.json";
  // The same path on the same server, but under the http address, so only the base tells it from
  // the accepted one.
  const std::string other_manifest = nginx().http_base() + "/downloads/game/manifest.json";
  const std::string runs = "This launcher runs as administrator. ";
  // Two rows guard against loose matching. The manifest address with ".." leads back to the right
  // file and is refused all the same, because it must match as written. The folder that starts
  // with the offered one and climbs out again is refused too, which a test of the prefix alone
  // would miss. A configured address of "/" counts as naming no server.
  const std::vector<Case> cases = {
      {"manifest of another server", [&](InstallGameArgs& a) { a.manifest_url = other_manifest; }, "",
       runs + "It installs the game only from its own content server, and refused this game manifest:\n  " +
           other_manifest + "\n\nIts own game manifest is:\n  " + manifest},
      {"another manifest on the same server",
       [&](InstallGameArgs& a) { a.manifest_url = base() + "/downloads/game/../game/manifest.json"; }, "",
       runs + "It installs the game only from its own content server, and refused this game manifest:\n  " +
           base() + "/downloads/game/../game/manifest.json\n\nIts own game manifest is:\n  " + manifest},
      {"files from another server", [&](InstallGameArgs& a) { a.cdn_base_url = nginx().http_base(); }, "",
       runs + "It downloads the game only from its own content server, and refused this one:\n  " +
           nginx().http_base() + "\n\nIts own content server is:\n  " + base()},
      {"a root of the page's choosing",
       [&](InstallGameArgs& a) { a.install_root = platform::path_to_text(elsewhere); }, "",
       runs + "It installs the game only into the folders it offers, and refused this one:\n  " +
           platform::path_to_text(elsewhere) + offered},
      {"the user root and back out", [&](InstallGameArgs& a) { a.install_root = user + "/../../../Games"; },
       "",
       runs + "It installs the game only into the folders it offers, and refused this one:\n  " + user +
           "/../../../Games" + offered},
      {"no content server configured", [](InstallGameArgs&) {}, "/",
       runs + "It installs the game only from its own content server, and this build names none."},
  };
  for (const Case& c : cases) {
    // Arguments, configured address and events are set afresh for every case, so nothing from the
    // case before can cause or hide a refusal.
    InstallGameArgs a = args(base(), user_install_root().value());
    c.change(a);
    app.config_.content_base_url = c.configured_base.empty() ? base() : c.configured_base;
    app.events.clear();
    auto r = install_game(app, a);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name;
    EXPECT_TRUE(app.events.empty()) << c.name;
  }
  // Looked at once after the loop, so it covers all the cases together: a single request from any
  // of them would show.
  EXPECT_TRUE(nginx().settled_access_log().empty()) << "no request was made";
  EXPECT_FALSE(fs::exists(elsewhere.parent_path()));
  EXPECT_FALSE(fs::exists(*user_install_root()));
}

// The configured install passes (trailing slashes of the server's address
// aside); this system has no elevated install to finish, the whole road runs
// under Windows. An unelevated launcher takes any request.
TEST_F(PinnedInstall, TheConfiguredInstallPassesAndAnUnelevatedLauncherTakesAnyRequest) {
  app.config_.content_base_url = base() + "/";
  InstallGameArgs a = args(base(), user_install_root().value());
  // One slash ends the configured address and two more end the requested one, so the slashes need
  // not agree in number.
  a.cdn_base_url += "//";
  EXPECT_TRUE(check_pinned_install(app.config_, a));
  // A request that names no folder passes as well, since it asks for nothing beyond what is
  // offered.
  a.install_root.reset();
  EXPECT_TRUE(check_pinned_install(app.config_, a));

  platform::override_process_elevated(false);
  const fs::path elsewhere = root / "Games" / "Harrowmere";
  // Both the http address and this folder are refused to an elevated launcher in the test above.
  // Here the install runs to its end and returns the folder it was given.
  auto unpinned = install_game(app, args(nginx().http_base(), elsewhere));
  ASSERT_TRUE(unpinned) << unpinned.error();
  EXPECT_EQ(unpinned->as_string(), platform::path_to_text(elsewhere));
}

}  // namespace
}  // namespace hm::test
