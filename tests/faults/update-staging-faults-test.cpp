// Staging a verified update package when the disk fills up: the failure is the
// system's text, nothing half-written is left for an installer to start, and
// the next attempt works once space is back.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include "platform/platform.h"
#include "support.h"
#include "updater/package.h"

namespace hm::test {
namespace {

class StagingOnAFullDisk : public Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    disk = root / "small-tmp";
    fs::create_directories(disk);
    if (::mount("hm-fault-tmpfs", disk.c_str(), "tmpfs", 0, "size=1m") != 0) {
      GTEST_SKIP() << "mounting a tmpfs is not allowed here (" << std::strerror(errno)
                   << "): the full-disk tests need root";
    }
    mounted = true;
    set_env("TMPDIR", disk.string());
  }
  void TearDown() override {
    if (mounted) ::umount2(disk.c_str(), MNT_DETACH);
    Sandbox::TearDown();
  }
  fs::path disk;
  bool mounted = false;
};

TEST_F(StagingOnAFullDisk, FailsWithTheSystemsTextLeavesNothingAndRecovers) {
  // An MSI by its first bytes, larger than the room left.
  const std::string msi = std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(400'000, 'm');
  write_file(disk / "filler", std::string(800 * 1024, 'f'));

  auto staged = updater::prepare_package(msi);
  ASSERT_FALSE(staged);
  EXPECT_TRUE(staged.error().starts_with("Failed to write the update file\n  ")) << staged.error();
  EXPECT_NE(staged.error().find(platform::error_text(std::make_error_code(std::errc::no_space_on_device))),
            std::string::npos)
      << staged.error();
  for (const auto& e : fs::directory_iterator(disk)) {
    EXPECT_EQ(e.path().filename(), "filler") << "left behind: " << e.path();
  }

  fs::remove(disk / "filler");
  auto again = updater::prepare_package(msi);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(read_file(again->path), msi);
}

}  // namespace
}  // namespace hm::test
