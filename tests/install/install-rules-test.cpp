// The per-file rules: URL joining, checksum acceptance, path confinement.
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "game/install-rules.h"
#include "game/install-space.h"
#include "platform/confined-folder.h"
#include "platform/free-space.h"
#include "platform/output-file.h"
#include "platform/platform.h"
#include "support.h"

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
  // Null, or only zeros once surrounding blanks are trimmed, means the manifest gives no digest
  // and the check is skipped. The trimming serves that test alone: a real digest with a space at
  // either end is refused, though its letter case does not matter. Blank text has no zero left
  // after trimming, so it is a mismatch and not a skip.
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
  // An empty string is a value, unlike null, so it is compared and fails; the message then shows
  // nothing after "expected".
  auto empty = check_digest("a.pak", std::string(), actual);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), "Checksum mismatch for a.pak (expected , got " + actual + ")");
}

// Each earlier copy is truncated just before its file arrives: what the
// volume must hold free is the largest growth at any point, not the total.
TEST(FreeSpace, AnInstallNeedsItsPeakGrowthAndIsRefusedOnlyBelowIt) {
  struct Case {
    std::vector<FileReplacement> files;
    std::uint64_t peak;
  };
  // Each pair is the new size, then the size of the copy it replaces. For {10, 100} then {200, 0}
  // the running growth goes to -100 on truncation, -90 after the write and 110 after the second
  // file; in the other order it reaches 200 before the old copy gives anything back.
  const Case cases[] = {
      {{{100, 0}, {50, 0}}, 150},                             // a fresh install: the total
      {{{100, 100}, {50, 50}}, 0},                            // the same sizes again
      {{{10, 100}, {200, 0}}, 110},                           // a shrunk file makes room for the next
      {{{200, 0}, {10, 100}}, 200},                           // ... but only once it has been replaced
      {{{~std::uint64_t{0}, 0}, {5, 0}}, ~std::uint64_t{0}},  // saturates, never wraps
      {{}, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(peak_growth(c.files), c.peak) << c.files.size();

  const fs::path folder = fs::path("games") / "Harrowmere";
  struct Room {
    std::uint64_t needed;
    std::optional<std::uint64_t> free;
    bool goes_on;
  };
  // Free space equal to the need is enough, and an unknown amount lets the install go on, since a
  // failed measurement proves no shortage.
  const Room rooms[] = {{1000, 999, false}, {1000, 1000, true}, {1000, std::nullopt, true}, {0, 0, true}};
  for (const auto& r : rooms) EXPECT_EQ(platform::check_free_space(folder, r.needed, r.free).ok(), r.goes_on);
  EXPECT_EQ(
      platform::check_free_space(folder, 7'500'000'000, 1'234'567'890).error(),
      "Not enough free disk space for the download in:\n  " + platform::path_to_text(folder) +
          "\n\nIt needs 7.5 GB (7,500,000,000 bytes); only 1.2 GB (1,234,567,890 bytes) free. Free some "
          "space and try again.");
  EXPECT_EQ(platform::size_for_player(999), "999 bytes");
  // Units step by 1000 and the figure has one decimal: 999,960 is 0.99996 MB, which rounds to 1.0.
  EXPECT_EQ(platform::size_for_player(999'960), "1.0 MB");
  EXPECT_EQ(platform::size_for_player(35'200'000), "35.2 MB");
}

TEST(PathConfinement, JoinsRelativePathsOnEitherSeparator) {
  const fs::path root = "/install/root";
  struct Case {
    std::string path;
    fs::path expected;
  };
  // Empty and single-dot components vanish, so two separators in a row act as one. Two dots count
  // only as a whole component: ..a and b..c are ordinary names. A device name counts only as the
  // part before the first dot, and with exactly one digit where it takes one, which lets x.CON,
  // COM10 and COMx.txt through.
  const std::vector<Case> cases = {
      {"a.pak", root / "a.pak"},
      {"Game/Content/Paks/a.pak", root / "Game" / "Content" / "Paks" / "a.pak"},
      {"Game\\Content\\Paks\\a.pak", root / "Game" / "Content" / "Paks" / "a.pak"},
      {"Game/./Content\\\\a.pak", root / "Game" / "Content" / "a.pak"},
      {"Game/..a/b..c", root / "Game" / "..a" / "b..c"},
      {"Game/ a/x.CON", root / "Game" / " a" / "x.CON"},
      {"CONSOLE/COM10/LPT/COMx.txt", root / "CONSOLE" / "COM10" / "LPT" / "COMx.txt"},
  };
  for (const auto& c : cases) {
    auto p = confined_path(root, c.path);
    ASSERT_TRUE(p) << c.path << ": " << p.error();
    EXPECT_EQ(*p, c.expected) << c.path;
  }
}

TEST(PathConfinement, RefusesPathsThatLeaveTheRoot) {
  // A .. component is refused even in Game\.., which would only lead back to the root. Rooted
  // paths matter because the / operator of fs::path drops its left side when the right one is
  // absolute. An empty path or a lone dot names no file, so it is refused with the same text.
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
      "\\\\?\\UNC\\server\\share\\x",
      "//?/C:/x",
      "\\\\.\\C:\\x",
  };
  for (const auto& path : refused) {
    auto p = confined_path("/install/root", path);
    ASSERT_FALSE(p) << "accepted " << path;
    EXPECT_EQ(p.error(),
              "Refusing to install " + path + ": the manifest path must stay inside the install folder.");
  }
}

TEST(PathConfinement, RefusesNamesWindowsReadsAsOtherThanAFile) {
  // The device check ignores case and takes the part before the first dot without its trailing
  // spaces: AUX.tar.gz gives AUX, and "nul  .a.b" gives nul. A trailing dot or space is refused on
  // folders as well as files, because Windows drops it and would open another name. The string
  // with a NUL passes its length, 8, since building it from a plain pointer would stop at Game/a,
  // an ordinary name.
  const std::vector<std::string> refused = {
      "Game/1:x.pak",  // drive 1: once joined
      "Game/a.pak:stream",
      "Game/a.pak::$DATA",
      "a:",
      ":",
      "CON",
      "con",
      "Game/Nul",
      "prn.txt",
      "AUX.tar.gz",
      "Game/COM1",
      "com9.log",
      "COM0",
      "LPT5",
      "lpt0.x",
      "COM\xC2\xB9",  // COM with a superscript one
      "Game/lpt\xC2\xB2.txt",
      "LPT\xC2\xB3",
      "CONIN$",
      "conout$.x",
      "NUL ",
      "CON .txt",
      "nul  .a.b",
      "Game/a.",
      "Game/a.pak.",
      "Game./a.pak",
      "Game /a.pak",
      "Game/a.pak ",
      "...",
      "Game/ ",
      "Game/a?.pak",
      "Game/*",
      "Game/a<b",
      "Game/a>b",
      "Game/a|b",
      "Game/\"a\"",
      "Game/a\tb",
      "Game/a\x01",
      std::string("Game/a\0b", 8),  // the lowest control byte
      "Game/a\x1F",
  };
  for (const auto& path : refused) {
    auto p = confined_path("/install/root", path);
    ASSERT_FALSE(p) << "accepted " << path;
    EXPECT_TRUE(p.error().starts_with("Refusing to install " + path + ": ")) << p.error();
  }
  auto p = confined_path("/install/root", "Game/Con.pak/x");
  ASSERT_FALSE(p);
  EXPECT_EQ(
      p.error(),
      "Refusing to install Game/Con.pak/x: \"Con.pak\" is not a name Windows allows for a file or folder.");
}

// Every path built from these pieces that the rule accepts must, when created
// for real, be a file inside its root at the place its components name: never
// a device, a stream, a drive or a folder above.
class PathConfinementProperty : public hm::test::Sandbox {};

// Tries each piece alone and each ordered pair with both separators, 29 + 29 * 29 * 2 = 1711
// paths, and puts the accepted ones on the real file system, where a name the system reads
// differently would show.
TEST_F(PathConfinementProperty, NoAcceptedPathNamesAnythingOutsideTheRootOrADevice) {
  const std::vector<std::string> pieces = {
      "a",    "CON",   "con.txt", "COM1",  "COM\xC2\xB9",  "LPT3.log", "NUL ",   "nul.",
      "a.",   "a ",    "a:b",     "C:",    "..",           ".",        "...",    "b..c",
      "CONx", "COM10", "LPT",     "x.CON", " a",           "a b",      "Com0.a", "AUX .x",
      "",     "\\\\?", "e:",      "COMx",  "lpt\xC2\xB9.x"};
  std::vector<std::string> paths;
  for (const auto& a : pieces) {
    paths.push_back(a);
    for (const auto& b : pieces) {
      paths.push_back(a + "/" + b);
      paths.push_back(a + "\\" + b);
    }
  }
  int accepted = 0;
  // Each path gets a base of its own: a as a file would block a/b, which needs a as a folder, and
  // the count of one file below relies on an empty base.
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const fs::path base = root / std::to_string(i);
    auto p = hm::confined_path(base, paths[i]);
    if (!p) continue;
    ++accepted;
    // The joined path is the root followed by one plain name per component.
    const fs::path rel = p->lexically_relative(base);
    ASSERT_FALSE(rel.empty()) << paths[i];
    for (const auto& part : rel) {
      ASSERT_NE(part, "..") << paths[i];
      ASSERT_FALSE(part.has_root_name() || part.has_root_directory()) << paths[i];
    }
    // Created for real, it is a regular file found inside the root, exactly there.
    std::error_code ec;
    fs::create_directories(p->parent_path(), ec);
    ASSERT_FALSE(ec) << paths[i] << ": " << ec.message();
    {
      std::ofstream out(*p, std::ios::binary);
      ASSERT_TRUE(out) << paths[i];
      out << paths[i];
    }
    std::vector<fs::path> found;
    for (const auto& entry : fs::recursive_directory_iterator(base)) {
      if (entry.is_regular_file()) found.push_back(entry.path().lexically_relative(base));
    }
    // One file under exactly the expected name: a device would leave none, and a dropped trailing
    // dot would change the name.
    ASSERT_EQ(found.size(), 1u) << paths[i];
    EXPECT_EQ(hm::platform::path_to_text(found[0]), hm::platform::path_to_text(rel)) << paths[i];
    EXPECT_EQ(hm::test::read_file(*p), paths[i]);
  }
  // Refused paths are skipped, so without this a rule that refused everything would pass.
  EXPECT_GT(accepted, 100);
}

}  // namespace
}  // namespace hm

namespace hm::test {
namespace {

// The folder keeps the folders of the last file open between files: each
// file still lands at its own place, however the places share their start.
class ConfinedFolderTest : public Sandbox {};

TEST_F(ConfinedFolderTest, EachFileLandsAtItsPlaceWhateverCameBefore) {
  // The order goes back to folders left earlier and changes depth both ways; b/a/b/x repeats a/b
  // below b, so folders matched by name alone and not by position would put it in a/b.
  const std::vector<std::string> order = {"a/b/x", "a/c/y",   "a/b/z", "a/y",     "a/b/c/d/w",
                                          "b/x",   "a/b/c/v", "top",   "a/c/d/u", "b/a/b/x"};
  platform::ConfinedFolder folder;
  ASSERT_FALSE(folder.open(root));
  for (const std::string& path : order) {
    const fs::path relative = fs::path(path);
    if (relative.has_parent_path()) {
      auto made = folder.create_folders(relative.parent_path());
      ASSERT_TRUE(made) << path << ": " << made.error();
    }
    platform::OutputFile out;
    auto opened = folder.open_file(relative, out, false);
    ASSERT_FALSE(opened) << path << ": " << opened.ec.message();
    ASSERT_FALSE(out.write_all(path));
    ASSERT_FALSE(out.close());
  }
  std::set<std::string> found;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    const std::string rel = e.path().lexically_relative(root).generic_string();
    EXPECT_EQ(read_file(e.path()), rel);
    found.insert(rel);
  }
  EXPECT_EQ(found, std::set<std::string>(order.begin(), order.end()));
}

#ifndef _WIN32
// A folder on the way swapped for a link between two files takes nothing
// outside: the next file goes into the folder as it was opened, or is refused.
// (On Windows the held folders cannot be renamed at all.)
TEST_F(ConfinedFolderTest, AFolderSwappedForALinkBetweenFilesLeadsNowhereElse) {
  for (const std::string swapped : {"a", "a/b"}) {
    SCOPED_TRACE(swapped);
    const fs::path inside = root / "inside", outside = root / "outside";
    // The second round starts afresh; remove_all deletes the link left by the first without
    // following it.
    fs::remove_all(inside);
    fs::remove_all(outside);
    fs::create_directories(inside);
    fs::create_directories(outside / "b");
    platform::ConfinedFolder folder;
    ASSERT_FALSE(folder.open(inside));
    ASSERT_TRUE(folder.create_folders("a/b"));
    platform::OutputFile out;
    // The first file makes the folder hold a/b open, so the swap below happens under folders
    // already in use.
    ASSERT_FALSE(folder.open_file("a/b/first", out, false));
    ASSERT_FALSE(out.close());
    fs::rename(inside / swapped, inside / (swapped + "-moved"));
    // Either link makes a/b resolve to outside/b, which exists beforehand, so the one check at the
    // end covers both rounds.
    fs::create_directory_symlink(swapped == "a" ? outside : outside / "b", inside / swapped);
    (void)folder.create_folders("a/b");
    // Success and refusal are both allowed; a false result means the file opened and must be
    // closed.
    if (!folder.open_file("a/b/second", out, false)) {
      ASSERT_FALSE(out.close());
    }
    (void)folder.create_folders("a/b/new");
    EXPECT_TRUE(fs::is_empty(outside / "b")) << "written through the link";
  }
}
#endif

}  // namespace
}  // namespace hm::test
