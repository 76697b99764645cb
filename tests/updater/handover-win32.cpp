// The hand-over on Windows: a verified package is staged where only
// administrators may change it, goes to its installer through the shell's
// "open" action, and the launcher asks to exit. A recording installer
// (fixture-installer.c) stands in for msiexec.exe, in the system folder of the
// tests' own Wine prefix.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>

#include "host/app-handle.h"
#include "platform/platform.h"
#include "recording-app.h"
#include "support.h"
#include "updater/install.h"
#include "updater/package.h"

namespace hm::test {
namespace {

const fs::path kFixtures = HM_UPDATER_FIXTURES;

std::string wait_for(const fs::path& file) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!fs::exists(file) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return read_file(file);
}

class Handover : public Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    app.cfg = builtin_config();
    // The player's own temporary folder: nothing of the update goes there.
    fs::create_directories(root / "tmp");
    set_env("TMP", (root / "tmp").string());
    set_env("TEMP", (root / "tmp").string());
    before_ = update_staging_folders();
  }
  void TearDown() override {
    EXPECT_TRUE(fs::is_empty(root / "tmp"));
    Sandbox::TearDown();
  }
  // The one installer staged by this test.
  fs::path written(const std::string& extension) {
    for (const fs::path& folder : update_staging_folders()) {
      if (before_.contains(folder)) continue;
      for (const auto& e : fs::recursive_directory_iterator(folder)) {
        if (e.path().extension() == extension) return e.path();
      }
    }
    return {};
  }
  RecordingApp app{std::vector<std::string>{"--install-game", "two words"}};

 private:
  std::set<fs::path> before_;
};

std::string line_of(const CliRun& run) {
  std::string line = run.out.substr(0, run.out.find_first_of("\r\n"));
  return line;
}

// A recording msiexec.exe in the system folder for the life of the object;
// the prefix's own is put back afterwards. Wine starts its built-in msiexec in
// place of the file unless WINEDLLOVERRIDES says "msiexec.exe=n" in the Unix
// environment the test program starts with (CTest sets it).
class SystemMsiexec {
 public:
  SystemMsiexec() {
    fs::rename(real_, saved_);
    fs::copy_file(kFixtures / "launcher-setup.exe", real_);
  }
  ~SystemMsiexec() {
    std::error_code ec;
    fs::remove(real_, ec);
    fs::remove(record(), ec);
    fs::rename(saved_, real_, ec);
  }
  fs::path record() const { return fs::path(real_.native() + L".args"); }

 private:
  fs::path real_ = *platform::system_folder() / "msiexec.exe";
  fs::path saved_ = *platform::system_folder() / "msiexec.exe.saved-by-tests";
};

TEST_F(Handover, MsiGoesToTheSystemFoldersMsiexec) {
  SystemMsiexec msiexec;
  // A program named by the environment is never taken.
  set_env("SYSTEMROOT", (root / "Windows").string());
  const auto decoy = root / "Windows" / "System32" / "msiexec.exe";
  fs::create_directories(decoy.parent_path());
  fs::copy_file(kFixtures / "launcher-setup.exe", decoy);

  auto done = updater::install_update(app, read_file(kFixtures / "launcher-update.msi"));
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(app.exit_code, 0);
  const auto line = wait_for(msiexec.record());
  ASSERT_FALSE(line.empty()) << "the system folder's msiexec.exe was not started (under Wine: is "
                                "WINEDLLOVERRIDES=msiexec.exe=n set?)";
  const auto package = written(".msi");
  ASSERT_FALSE(package.empty());
  EXPECT_EQ(read_file(package), read_file(kFixtures / "launcher-update.msi"));
  // ShellExecute starts the program by its path and appends our parameters.
  EXPECT_TRUE(line.ends_with(" /i " + package.string() +
                             " /passive /promptrestart AUTOLAUNCHAPP=True "
                             "LAUNCHAPPARGS=\"--install-game \"\"two words\"\"\""))
      << line;
  EXPECT_FALSE(fs::exists(decoy.string() + ".args"));
}

// msiexec opens the package some time after it has started, and the launcher
// has handed it over by then: until the launcher ends, another process of the
// player can neither change the package nor move its folder away to put
// another in its place.
TEST_F(Handover, PackageInTheSystemsTempStaysHeldAfterTheHandOver) {
  SystemMsiexec msiexec;
  auto done = updater::install_update(app, read_file(kFixtures / "launcher-update.msi"));
  ASSERT_TRUE(done) << done.error();
  ASSERT_FALSE(wait_for(msiexec.record()).empty());
  const fs::path package = written(".msi");
  ASSERT_FALSE(package.empty());
  EXPECT_EQ(package.parent_path().parent_path(), system_temp());

  auto tried = run_program(kFixtures / "tamperer.exe", {platform::path_to_text(package)});
  EXPECT_EQ(line_of(tried), "write=32 delete=32 rename=32") << tried.err;  // ERROR_SHARING_VIOLATION
  tried = run_program(kFixtures / "tamperer.exe", {platform::path_to_text(package.parent_path())});
  EXPECT_TRUE(line_of(tried).ends_with(" rename=32")) << line_of(tried) << tried.err;
  EXPECT_TRUE(read_file(package) == read_file(kFixtures / "launcher-update.msi"));
}

TEST_F(Handover, StagedPackageCannotBeChangedUntilTheInstallerStarts) {
  const auto msi = read_file(kFixtures / "launcher-update.msi");
  auto package = updater::prepare_package(msi);
  ASSERT_TRUE(package) << package.error();
  const std::string path = platform::path_to_text(package->path);

  // Another process may neither write, delete nor rename it while it is held.
  auto tried = run_program(kFixtures / "tamperer.exe", {path});
  EXPECT_EQ(line_of(tried), "write=32 delete=32 rename=32") << tried.err;  // ERROR_SHARING_VIOLATION
  EXPECT_EQ(read_file(package->path), msi);

  // Once let go (the launcher has ended), it is an ordinary file again.
  { const platform::HeldFile released = std::move(package->held); }
  tried = run_program(kFixtures / "tamperer.exe", {path});
  EXPECT_EQ(line_of(tried), "write=0 delete=0 rename=2") << tried.err;
}

TEST_F(Handover, StagingFolderLetsOnlyAdministratorsChangeIt) {
  if (!keeps_security_descriptors(root / "probe"))
    GTEST_SKIP() << "this system keeps no file security descriptors";

  auto package = updater::prepare_package(read_file(kFixtures / "launcher-update.msi"));
  ASSERT_TRUE(package) << package.error();
  const std::string text = access_list(package->path.parent_path());
  // Protected: nothing taken from the temporary folder around it.
  EXPECT_TRUE(text.starts_with("D:P")) << text;
  EXPECT_NE(text.find("(A;OICI;FA;;;SY)"), std::string::npos) << text;
  EXPECT_NE(text.find("(A;OICI;FA;;;BA)"), std::string::npos) << text;
  EXPECT_EQ(text.find(";ID;"), std::string::npos) << text;
  // Every other entry allows reading and running only.
  EXPECT_EQ(text.find(";FA;;;WD)"), std::string::npos) << text;
  EXPECT_EQ(text.find(";FW;"), std::string::npos) << text;
}

TEST_F(Handover, ExecutableIsStartedWithThePassiveSwitches) {
  auto done = updater::install_update(app, read_file(kFixtures / "launcher-setup.exe"));
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(app.exit_code, 0);
  const auto exe = written(".exe");
  ASSERT_FALSE(exe.empty());
  const auto line = wait_for(fs::path(exe.string() + ".args"));
  std::string listing;
  for (const auto& e : fs::recursive_directory_iterator(exe.parent_path()))
    listing += e.path().string() + "\n";
  EXPECT_TRUE(line.ends_with(" /P /R /UPDATE /ARGS --install-game \"two words\"")) << "[" << line << "]\n"
                                                                                   << listing;
}

TEST_F(Handover, NothingStartsForAnUnknownFile) {
  auto done = updater::install_update(app, "plain text");
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "invalid updater binary format");
  EXPECT_EQ(app.exit_code, -1);
}

}  // namespace
}  // namespace hm::test
