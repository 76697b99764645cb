// The install under real faults: the network failing at every phase, the
// disk filling up in the middle of a file, two launchers installing at once.
// Nothing is left claiming success, and the next install starts over cleanly.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include <sys/mount.h>

#include "install-support.h"
#include "platform/free-space.h"
#include "platform/platform.h"

namespace hm::test {
namespace {

using namespace std::chrono_literals;

// The executable in manifest_with: where it comes from, its declared size,
// and whether the manifest gives its digest.
struct ExeEntry {
  std::string url = "/bytes/1100000";
  std::uint64_t declared = 1'100'000;
  bool verified = true;
};

class InstallFaults : public InstallTest {
 protected:
  fs::path record_file() const { return default_install_root() / ".install-record.json"; }
  fs::path settings_file() const { return data_home() / "Harrowmere" / "settings.json"; }

  // A manifest on the fault server: a small file, the executable, then
  // `route` for the last file; answers the install's arguments.
  InstallGameArgs manifest_with(const std::string& manifest_route, const std::string& last_route,
                                const ExeEntry& exe = {}) {
    json::Value files = json::Value::array();
    auto entry = [&](const std::string& path, const std::string& url, std::uint64_t size,
                     bool verified = true) {
      json::Value e = json::Value::object();
      e.set("path", path);
      e.set("url", url);
      e.set("size", size);
      e.set("sha256", verified ? json::Value(sha256_hex(fault_pattern(size))) : json::Value());
      files.push(std::move(e));
    };
    entry("Engine/first.pak", "/bytes/100", 100);
    entry(kExePath, exe.url, exe.declared, exe.verified);
    entry("MyProject/Content/last.pak", last_route, 1000);
    json::Value m = json::Value::object();
    m.set("version", "3.0");
    m.set("executable", kExePath);
    m.set("files", std::move(files));
    publish_text(json::write_pretty(m));
    InstallGameArgs a = args(faults().base(), user_root());
    a.manifest_url = faults().base() + manifest_route;
    return a;
  }

  bool saw_complete() const {
    for (const auto& e : progress()) {
      if (e.find("phase")->as_string() == "complete") return true;
    }
    return false;
  }
};

TEST_F(InstallFaults, EveryNetworkFaultAtEveryPhaseLeavesNothingClaimingSuccess) {
  const std::string refused = "http://127.0.0.1:" + std::to_string(free_port());
  struct Case {
    const char* phase;
    std::string manifest_route;
    std::string last_route;
    std::string error;  // start of the text
  };
  const std::vector<Case> cases = {
      {"manifest: server error", "/status/503", "/bytes/1000", "Game manifest request failed: "},
      {"manifest: cut short", "/cut/5000/100", "/bytes/1000", "Invalid game manifest: "},
      {"manifest: too many redirects", "/redirect/11/m", "/bytes/1000", "Failed to fetch game manifest: "},
      {"file: refused", "/manifest/manifest.json", refused + "/x", "Failed to download " + refused + "/x: "},
      {"file: server error", "/manifest/manifest.json", "/status/500", "Download failed for "},
      {"file: before its first byte", "/manifest/manifest.json", "/cut/1000/0", "Download interrupted: "},
      {"file: in its middle", "/manifest/manifest.json", "/cut/1000/500", "Download interrupted: "},
      {"file: before its last byte", "/manifest/manifest.json", "/cut/1000/999", "Download interrupted: "},
      {"file: stalls past its deadline", "/manifest/manifest.json", "/stall/500/8000",
       "Download interrupted: "},
  };
  for (const auto& c : cases) {
    app.forget_events();
    auto r = install_game(app, manifest_with(c.manifest_route, c.last_route), {5s, 5s});
    ASSERT_FALSE(r) << c.phase;
    EXPECT_TRUE(r.error().starts_with(c.error)) << c.phase << ": " << r.error();
    EXPECT_FALSE(saw_complete()) << c.phase;
    EXPECT_FALSE(fs::exists(record_file())) << c.phase;
    EXPECT_FALSE(fs::exists(settings_file())) << c.phase;
  }
  // Space and network back: the next install downloads every file anew.
  write_file(user_root() / "Engine" / "first.pak", "left from before");
  app.forget_events();
  auto ok = install_game(app, manifest_with("/manifest/manifest.json", "/bytes/1000"), {5s, 5s});
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_TRUE(saw_complete());
  EXPECT_EQ(read_file(user_root() / "Engine" / "first.pak"), fault_pattern(100));
  EXPECT_EQ(read_file(user_root() / kExePath), fault_pattern(1'100'000));
  EXPECT_EQ(read_file(user_root() / "MyProject" / "Content" / "last.pak"), fault_pattern(1000));
  EXPECT_TRUE(fs::exists(settings_file()));
}

// The install root on a small tmpfs the test mounts: the disk fills in the
// middle of a game file.
TEST_F(InstallFaults, DiskFullInTheMiddleOfAFileFailsWithTheSystemsTextAndRecovers) {
  const fs::path disk = root / "small-disk";
  fs::create_directories(disk);
  if (::mount("hm-fault-tmpfs", disk.c_str(), "tmpfs", 0, "size=4m") != 0) {
    GTEST_SKIP() << "mounting a tmpfs is not allowed here (" << std::strerror(errno)
                 << "): the full-disk tests need root";
  }
  struct Unmount {
    fs::path at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{disk};
  const fs::path install_root = disk / "game";
  // Leaves about 1 MiB: the write test passes, the 1.1 MB executable does not fit.
  write_file(disk / "filler", std::string(3 * 1024 * 1024, 'f'));

  // Declared sizes are only the manifest's word: an executable declared
  // small passes the free-space check, and the disk fills anyway. (A file
  // with a digest stops at its declared size: this one has none, so it comes
  // over https.)
  write_file(www() / "game" / "exe", fault_pattern(1'100'000));
  app.cfg.extra_ca_pem = read_file(ca().ca_cert);
  InstallGameArgs a = manifest_with("/manifest/manifest.json", "/bytes/1000",
                                    {nginx().https_base() + "/game/exe", 100, false});
  a.install_root = platform::path_to_text(install_root);
  auto r = install_game(app, a, {5s, 5s});
  ASSERT_FALSE(r);
  const fs::path exe = install_root / kExePath;
  EXPECT_EQ(r.error(), "Failed writing " + platform::path_to_text(exe) + ": " +
                           platform::error_text(std::make_error_code(std::errc::no_space_on_device)));
  EXPECT_FALSE(saw_complete());
  EXPECT_FALSE(fs::exists(record_file()));
  EXPECT_FALSE(fs::exists(settings_file()));

  fs::remove(disk / "filler");
  app.forget_events();
  auto again = install_game(app, a, {5s, 5s});
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(read_file(exe), fault_pattern(1'100'000));
  EXPECT_TRUE(saw_complete());
}

// Honest sizes that cannot fit are refused before any file is opened, naming
// the folder and both figures; room made, the same install goes through.
TEST_F(InstallFaults, AnInstallThatCannotFitIsRefusedBeforeAnyFileIsOpened) {
  const fs::path disk = root / "small-disk";
  fs::create_directories(disk);
  if (::mount("hm-fault-tmpfs", disk.c_str(), "tmpfs", 0, "size=4m") != 0) {
    GTEST_SKIP() << "mounting a tmpfs is not allowed here (" << std::strerror(errno)
                 << "): the full-disk tests need root";
  }
  struct Unmount {
    fs::path at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{disk};
  const fs::path install_root = disk / "game";
  write_file(disk / "filler", std::string(3 * 1024 * 1024, 'f'));
  const auto free = platform::free_space(install_root);
  ASSERT_TRUE(free);
  ASSERT_LT(*free, 1'101'100u);

  InstallGameArgs a = manifest_with("/manifest/manifest.json", "/bytes/1000");
  a.install_root = platform::path_to_text(install_root);
  auto r = install_game(app, a, {5s, 5s});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), platform::check_free_space(install_root, 1'101'100, free).error());
  EXPECT_TRUE(r.error().starts_with("Not enough free disk space for the download in:\n  " +
                                    platform::path_to_text(install_root) +
                                    "\n\nIt needs 1.1 MB (1,101,100 bytes)"))
      << r.error();
  EXPECT_TRUE(fs::is_empty(install_root)) << "no file opened, no folder made";
  EXPECT_FALSE(fs::exists(settings_file()));

  fs::remove(disk / "filler");
  auto again = install_game(app, a, {5s, 5s});
  ASSERT_TRUE(again) << again.error();
  // A reinstall over the same files needs no more room than they take.
  write_file(disk / "filler", std::string(2 * 1024 * 1024, 'f'));
  ASSERT_LT(*platform::free_space(install_root), 1'101'100u);
  auto over = install_game(app, a, {5s, 5s});
  EXPECT_TRUE(over) << over.error();
}

// Two launchers install into different folders at the same time, each file
// from the same server: both end with every file whole.
TEST_F(InstallFaults, TwoLaunchersInstallingAtOnceEachEndWhole) {
  std::vector<ServedFile> files;
  for (int i = 0; i < 20; ++i)
    files.push_back(served("data/file" + std::to_string(i) + ".pak", pattern(200'000, i)));
  files.push_back(game_exe());
  publish(files, kExePath);
  const std::string base = nginx().http_base();
  auto run = [&](const fs::path& install_root, CliRun& out) {
    json::Value a = json::Value::object();
    a.set("manifestUrl", base + "/downloads/game/manifest.json");
    a.set("cdnBaseUrl", base);
    a.set("installRoot", platform::path_to_text(install_root));
    out = run_cli({"install_game", json::write_compact(a)});
  };
  const fs::path one = root / "one", two = root / "two";
  CliRun first, second;
  std::thread a(run, one, std::ref(first));
  std::thread b(run, two, std::ref(second));
  a.join();
  b.join();
  ASSERT_TRUE(first.ok()) << first.out << first.err;
  ASSERT_TRUE(second.ok()) << second.out << second.err;
  for (const fs::path& r : {one, two}) {
    for (const auto& f : files) EXPECT_EQ(read_file(r / f.path), f.bytes) << r << " " << f.path;
  }
  auto settings = json::parse(read_file(settings_file()));
  ASSERT_TRUE(settings) << settings.error();
  const std::string kept = settings->find("gameInstallPath")->as_string();
  EXPECT_TRUE(kept == platform::path_to_text(one) || kept == platform::path_to_text(two)) << kept;
}

}  // namespace
}  // namespace hm::test
