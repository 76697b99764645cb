// The per-file rules: URL joining, checksum acceptance, path confinement.
#include <gtest/gtest.h>

#include "install-rules.h"

namespace hm {
namespace {

namespace fs = std::filesystem;

TEST(FileUrl, FollowsTheJoiningRule) {
  const std::string b = "https://cdn.example";
  struct Case {
    std::string base, url, expected;
  };
  const std::vector<Case> cases = {
      {b + "/", "/game/a.pak", b + "/game/a.pak"},
      {b, "game/a.pak", b + "/game/a.pak"},
      {b + "///", "///game/a.pak", b + "/game/a.pak"},
      {b, "https://other.example/x/a.pak", "https://other.example/x/a.pak"},
      {b, "http://other.example/a.pak", "http://other.example/a.pak"},
      {b, "HTTPS://other.example/a.pak", b + "/HTTPS://other.example/a.pak"},
      {b, "https:/other/a.pak", b + "/https:/other/a.pak"},
      {b, "game\\a b.pak", b + "/game\\a b.pak"},
      {b, "../up/./a.pak?x=1", b + "/../up/./a.pak?x=1"},
      {b, "", b + "/"},
      {"", "/a.pak", "/a.pak"},
      {b + "/base/", "a.pak", b + "/base/a.pak"},
  };
  for (const auto& c : cases) EXPECT_EQ(file_url(c.base, c.url), c.expected) << c.base << " + " << c.url;
}

TEST(Checksum, AcceptsSkipsAndRejectsAsTheManifestSays) {
  const std::string actual = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  std::string upper = actual;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    std::optional<std::string> expected;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {std::nullopt, true},
      {"0", true},
      {std::string(64, '0'), true},
      {" 000 ", true},
      {"\xC2\xA0"
       "0\xE3\x80\x80",
       true},  // no-break and ideographic spaces trim too
      {actual, true},
      {upper, true},
      {"", false},
      {"   ", false},
      {actual + " ", false},
      {" " + actual, false},
      {"0x0", false},
      {actual.substr(1), false},
      {"00 00", false},
  };
  for (const auto& c : cases) {
    auto r = check_digest("Game/a.pak", c.expected, actual);
    EXPECT_EQ(r.ok(), c.accepted) << (c.expected ? "\"" + *c.expected + "\"" : "null");
  }
}

TEST(Checksum, MismatchNamesThePathTheValueAsWrittenAndTheDigest) {
  const std::string actual = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  auto spaced = check_digest("Game\\a.pak", actual + " ", actual);
  ASSERT_FALSE(spaced);
  EXPECT_EQ(spaced.error(),
            "Checksum mismatch for Game\\a.pak (expected " + actual + " , got " + actual + ")");
  auto empty = check_digest("a.pak", std::string(), actual);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), "Checksum mismatch for a.pak (expected , got " + actual + ")");
}

TEST(PathConfinement, JoinsRelativePathsOnEitherSeparator) {
  const fs::path root = "/install/root";
  struct Case {
    std::string path;
    fs::path expected;
  };
  const std::vector<Case> cases = {
      {"a.pak", root / "a.pak"},
      {"Game/Content/Paks/a.pak", root / "Game" / "Content" / "Paks" / "a.pak"},
      {"Game\\Content\\Paks\\a.pak", root / "Game" / "Content" / "Paks" / "a.pak"},
      {"Game/./Content\\\\a.pak", root / "Game" / "Content" / "a.pak"},
      {"Game/..a/b..", root / "Game" / "..a" / "b.."},
      {"Game/ab:c", root / "Game" / "ab:c"},
  };
  for (const auto& c : cases) {
    auto p = confined_path(root, c.path);
    ASSERT_TRUE(p) << c.path << ": " << p.error();
    EXPECT_EQ(*p, c.expected) << c.path;
  }
}

TEST(PathConfinement, RefusesPathsThatLeaveTheRoot) {
  const std::vector<std::string> refused = {
      "..\\outside.txt",
      "../outside.txt",
      "Game/../../x",
      "Game\\..",
      "..",
      "C:\\Windows\\x.dll",
      "C:x.dll",
      "c:/x",
      "Game/D:/x",
      "\\x",
      "/x",
      "/etc/passwd",
      "\\\\server\\share\\x",
      "//server/share/x",
      "\\\\?\\C:\\x",
      "\\\\.\\pipe\\x",
      "",
      ".",
      "./",
      "Game/..\\..",
  };
  for (const auto& path : refused) {
    auto p = confined_path("/install/root", path);
    ASSERT_FALSE(p) << "accepted " << path;
    EXPECT_EQ(p.error(),
              "Refusing to install " + path + ": the manifest path must stay inside the install folder.");
  }
}

}  // namespace
}  // namespace hm
