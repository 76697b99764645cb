// The hand-over on Windows: a verified package goes to its installer through
// the shell's "open" action, and the launcher asks to exit. A recording
// installer (fixture-installer.c) stands in for msiexec.exe.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "app-handle.h"
#include "support.h"
#include "updater/install.h"

namespace hm::test {
namespace {

const fs::path kFixtures = HM_UPDATER_FIXTURES;

// The front end as far as the hand-over needs it.
class RecordingApp : public AppHandle {
 public:
  bool confirm(const MessageDialog&) override { return false; }
  std::optional<std::string> pick_folder(const FolderDialog&) override { return std::nullopt; }
  std::optional<std::string> save_file(const SaveDialog&) override { return std::nullopt; }
  void emit(const std::string&, const json::Value&) override {}
  void send_channel(std::uint64_t, const json::Value&) override {}
  void request_exit(int code) override { exit_code = code; }
  void request_restart() override {}
  void spawn(std::function<void()> task) override { task(); }
  const std::vector<std::string>& launch_args() const override { return args; }
  const LauncherConfig& config() const override { return cfg; }

  std::atomic<int> exit_code{-1};
  std::vector<std::string> args = {"--install-game", "two words"};
  LauncherConfig cfg = builtin_config();
};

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
    fs::create_directories(root / "tmp");
    set_env("TMP", (root / "tmp").string());
    set_env("TEMP", (root / "tmp").string());
  }
  // The one installer written under the temporary folder.
  fs::path written(const std::string& extension) {
    for (const auto& e : fs::recursive_directory_iterator(root / "tmp")) {
      if (e.path().extension() == extension) return e.path();
    }
    return {};
  }
  RecordingApp app;
};

TEST_F(Handover, MsiGoesToMsiexecFromSystemRoot) {
  set_env("SYSTEMROOT", (root / "Windows").string());
  const auto msiexec = root / "Windows" / "System32" / "msiexec.exe";
  fs::create_directories(msiexec.parent_path());
  fs::copy_file(kFixtures / "launcher-setup.exe", msiexec);

  auto done = updater::install_update(app, read_file(kFixtures / "launcher-update.msi"));
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(app.exit_code, 0);
  const auto line = wait_for(fs::path(msiexec.string() + ".args"));
  const auto package = written(".msi");
  ASSERT_FALSE(package.empty());
  EXPECT_EQ(read_file(package), read_file(kFixtures / "launcher-update.msi"));
  // ShellExecute starts the program by its path and appends our parameters.
  EXPECT_TRUE(line.ends_with(" /i " + package.string() +
                             " /passive /promptrestart AUTOLAUNCHAPP=True "
                             "LAUNCHAPPARGS=\"--install-game \"\"two words\"\"\""))
      << line;
}

TEST_F(Handover, ExecutableIsStartedWithThePassiveSwitches) {
  auto done = updater::install_update(app, read_file(kFixtures / "launcher-setup.exe"));
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(app.exit_code, 0);
  const auto exe = written(".exe");
  ASSERT_FALSE(exe.empty());
  const auto line = wait_for(fs::path(exe.string() + ".args"));
  std::string listing;
  for (const auto& e : fs::recursive_directory_iterator(root / "tmp")) listing += e.path().string() + "\n";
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
