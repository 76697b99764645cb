// Climbing to a parent on Windows' path rules: UNC and "\\?\" paths stop at
// their share or volume, never at the current drive's root.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "state/path-probe.h"

namespace hm {
namespace {

namespace fs = std::filesystem;

TEST(PathParent, StopsAtTheShareOrVolume) {
  struct Case {
    std::wstring path;
    std::optional<std::wstring> parent;
  };
  const std::vector<Case> cases = {
      {L"\\\\server\\share\\dir", L"\\\\server\\share"},
      {L"\\\\server\\share\\dir\\", L"\\\\server\\share"},
      {L"\\\\server\\share\\a\\b", L"\\\\server\\share\\a"},
      {L"\\\\server\\share", std::nullopt},
      {L"\\\\server\\share\\", std::nullopt},
      {L"\\\\server", std::nullopt},
      {L"//server/share/dir", L"//server/share"},
      {L"\\\\?\\C:\\games\\x", L"\\\\?\\C:\\games"},
      {L"\\\\?\\C:\\games", L"\\\\?\\C:"},
      {L"\\\\?\\C:\\", std::nullopt},
      {L"\\\\?\\C:", std::nullopt},
      {L"\\\\?\\UNC\\server\\share\\dir", L"\\\\?\\UNC\\server\\share"},
      {L"\\\\?\\unc\\server\\share", std::nullopt},
      {L"\\\\.\\PhysicalDrive0\\x", L"\\\\.\\PhysicalDrive0"},
      {L"C:\\games\\x", L"C:\\games"},
      {L"C:\\games", L"C:\\"},
      {L"C:\\", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto up = probe::parent(fs::path(c.path));
    ASSERT_EQ(up.has_value(), c.parent.has_value()) << fs::path(c.path).string();
    if (up) {
      EXPECT_EQ(up->native(), *c.parent) << fs::path(c.path).string();
    }
  }
}

// Climbing from any path ever further up ends at its share, volume or drive,
// without ever passing through a shorter root.
TEST(PathParent, ClimbingNeverLeavesTheStartingShare) {
  for (const std::wstring start : {L"\\\\server\\share\\a\\b\\c", L"\\\\?\\UNC\\srv\\sh\\a\\b",
                                   L"\\\\?\\D:\\a\\b\\c", L"\\\\.\\pipe\\a\\b"}) {
    const std::wstring share = start.substr(0, start.find(L"\\a\\"));
    std::optional<fs::path> p = fs::path(start);
    std::wstring last;
    for (int i = 0; i < 20 && p; ++i) {
      last = p->native();
      EXPECT_TRUE(last.starts_with(share)) << p->string();
      p = probe::parent(*p);
    }
    EXPECT_EQ(last, share);
  }
}

}  // namespace
}  // namespace hm
