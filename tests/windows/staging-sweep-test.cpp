// Staging folders left by earlier hand-overs, in the system's temporary
// folder, next to folders a player may make there under the same names.
#include <windows.h>

#include <random>

#include "build-machine-link.h"
#include "platform/platform.h"
#include "platform/staging.h"
#include "support.h"

namespace hm::test {
namespace {

// Not the launcher's own prefix: test programs running beside this one stage
// packages of their own.
constexpr std::string_view kPrefix = "hm-sweep-test-";

std::string random_hex() {
  std::string out;
  std::random_device random;
  for (int i = 0; i < 16; ++i) out += "0123456789abcdef"[random() % 16];
  return out;
}

class StagingSweep : public Sandbox {
 protected:
  // A folder as a launcher leaves it after handing its package over.
  fs::path staged(const std::vector<fs::path>& files, platform::HeldFile* keep = nullptr) {
    auto folder = platform::create_staging_folder(kPrefix);
    EXPECT_TRUE(folder) << folder.error();
    if (!folder) return {};
    for (const fs::path& file : files) {
      auto held = platform::stage_file(*folder, file, "package bytes", false);
      EXPECT_TRUE(held) << held.error();
      if (held && keep) *keep = std::move(*held);
    }
    return *folder;
  }
  // A folder of a staging folder's name made by someone else.
  fs::path look_alike(std::string_view suffix) {
    const fs::path folder = system_temp() / (std::string(kPrefix) + std::string(suffix));
    fs::create_directories(folder);
    made_.push_back(folder);
    return folder;
  }
  void TearDown() override {
    std::error_code ec;
    for (const fs::path& link : links_) EXPECT_EQ(remove_build_machine_link(link), "removed");
    for (const fs::path& folder : made_) fs::remove_all(folder, ec);
    fs::remove_all(outside, ec);
    Sandbox::TearDown();
  }

  void link(const fs::path& at, const fs::path& target) {
    ASSERT_EQ(make_build_machine_link(at, target), "made");
    links_.push_back(at);
  }

  const fs::path outside = system_temp() / ("hm-sweep-outside-" + random_hex());

 private:
  std::vector<fs::path> made_;
  std::vector<fs::path> links_;
};

TEST_F(StagingSweep, RemovesWhatHandOversLeftOnceNothingHoldsItAndNothingElse) {
  ASSERT_FALSE(unix_path(root).empty()) << "not running under Wine";
  fs::create_directories(outside);
  write_file(outside / "victim.txt", "keep me");

  const fs::path left = staged({"harrowmere-launcher-update.msi", fs::path("pkg") / "inner" / "setup.msi"});
  const fs::path empty = look_alike(random_hex());
  platform::HeldFile holding;
  const fs::path handing_over = staged({"harrowmere-launcher-update.msi"}, &holding);
  const fs::path installing = staged({"harrowmere-launcher-update.msi"});
  // The installer still reads its package.
  const HANDLE reader = ::CreateFileW((installing / "harrowmere-launcher-update.msi").c_str(), GENERIC_READ,
                                      FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  const fs::path hard_link = look_alike(random_hex());
  ASSERT_TRUE(
      ::CreateHardLinkW((hard_link / "victim.txt").c_str(), (outside / "victim.txt").c_str(), nullptr));
  write_file(hard_link / "a.txt", "a");
  const fs::path linked = look_alike(random_hex());
  link(linked / "victim.txt", outside / "victim.txt");
  const fs::path misnamed = look_alike("0123456789abcdeg");
  write_file(misnamed / "a.txt", "a");
  const fs::path other = look_alike("notours");

  auto sweep = platform::remove_left_staging_folders(kPrefix);
  EXPECT_FALSE(fs::exists(left));
  // Empty, it may be another launcher's, made a moment ago and not yet held.
  EXPECT_TRUE(fs::exists(empty));
  EXPECT_GE(sweep.removed, 1);
  EXPECT_GE(sweep.busy, 2);
  EXPECT_EQ(read_file(handing_over / "harrowmere-launcher-update.msi"), "package bytes");
  EXPECT_EQ(read_file(installing / "harrowmere-launcher-update.msi"), "package bytes");
  // Links are never followed or removed, and what holds one stays whole.
  EXPECT_EQ(read_file(outside / "victim.txt"), "keep me");
  EXPECT_EQ(read_file(hard_link / "victim.txt"), "keep me");
  EXPECT_EQ(read_file(linked / "victim.txt"), "keep me");
  EXPECT_TRUE(fs::exists(misnamed / "a.txt"));
  EXPECT_TRUE(fs::exists(other));

  // The launcher has ended and the installer is done: the next sweep takes
  // both.
  { const platform::HeldFile released = std::move(holding); }
  ::CloseHandle(reader);
  platform::remove_left_staging_folders(kPrefix);
  EXPECT_FALSE(fs::exists(handing_over));
  EXPECT_FALSE(fs::exists(installing));
  EXPECT_TRUE(fs::exists(hard_link / "a.txt"));
  EXPECT_EQ(read_file(outside / "victim.txt"), "keep me");
}

}  // namespace
}  // namespace hm::test
