// The manifest's file list as an install holds it, and the installed manifest
// as an install writes it: both compact forms give back exactly what went in.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "game/game-manifest.h"
#include "game/game-root-files.h"
#include "game/install-rules.h"
#include "game/installed-manifest.h"
#include "json/json.h"
#include "platform/confined-folder.h"
#include "support.h"

namespace hm {
namespace {

namespace fs = std::filesystem;
using test::read_file;

// The same 64 hex digits in two spellings, so a comparison fails if a digest comes back in the
// wrong letter case.
const std::string kLowerDigest = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
const std::string kUpperDigest = "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF";

// Folds only the ASCII letters A to Z and leaves every other byte as it is, so it also works on
// digest texts that are not hex: "AB" becomes "ab", while " 0 " stays the same.
std::string lowered(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// Entries whose texts differ in length, so that a long list crosses block ends
// at every offset.
GameManifestFile nth_entry(std::size_t i) {
  // The number in both texts makes each entry distinct, and the remainders vary their lengths. For
  // i = 98 the path is "Game/Content/p98.pak" (98 % 97 = 1), the url is "files/98uuuuuuu" (98 % 13
  // = 7) and the size is 95746. Multiples of 3 carry no digest; the others carry the digest of the
  // number's text.
  const std::string n = std::to_string(i);
  return {"Game/Content/" + std::string(i % 97, 'p') + n + ".pak", "files/" + n + std::string(i % 13, 'u'),
          i * 977, i % 3 ? std::optional<std::string>(test::sha256_hex(n)) : std::nullopt};
}

// Checks both views of the digest: sha256() must keep the spelling given, and sha256_lower() must
// give the folded one. A missing digest has to stay missing in both, which keeps it distinct from
// an empty text.
void expect_entry(const GameManifestEntry& got, const GameManifestFile& want, const std::string& label) {
  EXPECT_EQ(got.path, want.path) << label;
  EXPECT_EQ(got.url, want.url) << label;
  EXPECT_EQ(got.size, want.size) << label;
  EXPECT_EQ(got.sha256(), want.sha256) << label;
  EXPECT_EQ(got.sha256_lower(),
            want.sha256 ? std::optional<std::string>(lowered(*want.sha256)) : std::nullopt)
      << label;
}

// Every digest reads back exactly as it was spelled, whichever way it is kept.
TEST(GameManifestFiles, EveryEntryReadsBackExactlyAsItWasGiven) {
  // Around the plain 64-digit spellings stand the near misses: one capital among small letters, 63
  // and 65 characters, and 64 characters that include a space or a letter beyond f. Those must
  // come back unchanged too, so a compact form may be used only where it loses nothing.
  const std::vector<GameManifestFile> cases = {
      {"a.pak", "/a.pak", 3, std::nullopt},
      {"a.pak", "/a.pak", 3, kLowerDigest},
      {"a.pak", "/a.pak", 3, kUpperDigest},
      {"a.pak", "/a.pak", 3, "0123456789abcdeF0123456789abcdef0123456789abcdef0123456789abcdef"},
      {"a.pak", "/a.pak", 3, std::string(64, '0')},
      {"a.pak", "/a.pak", 3, kLowerDigest.substr(1)},
      {"a.pak", "/a.pak", 3, kLowerDigest + "0"},
      {"a.pak", "/a.pak", 3, " " + kLowerDigest.substr(1)},
      {"a.pak", "/a.pak", 3, std::string(64, 'g')},
      {"a.pak", "/a.pak", 3, ""},
      {"a.pak", "/a.pak", 3, "0"},
      {"", "", 0, std::nullopt},
      {std::string("nul\0inside", 10), "u", 127, "AB"},
      {"Spiel/Ärger/游戏/🎮.pak", "https://x.example/%C3%84", 128, kLowerDigest},
      {"big.pak", "u", UINT64_MAX, kUpperDigest},
      // Longer than a block of texts.
      {std::string(200 * 1024, 'x'), std::string(70 * 1024, 'y'), 1, std::string(100 * 1024, 'z')},
      {"after/the/long/one", "u", 5, kLowerDigest},
  };
  // The whole list is filled before anything is read, so the earlier entries must survive every
  // later append, including the very long texts.
  GameManifestFiles files;
  for (const auto& c : cases) files.push_back(c);
  ASSERT_EQ(files.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i)
    expect_entry(files[i], cases[i], "case " + std::to_string(i));
  // The second pass goes through the iterator instead of the index. The counter picks the expected
  // case and, after the loop, shows that the iteration did not end early.
  std::size_t i = 0;
  for (const GameManifestEntry& e : files) {
    expect_entry(e, cases[i], "in order " + std::to_string(i));
    ++i;
  }
  EXPECT_EQ(i, cases.size());
}

TEST(GameManifestFiles, ALongListKeepsEveryEntryThroughCopiesMovesAndATrim) {
  constexpr std::size_t kCount = 20000;  // several blocks of positions and of texts
  GameManifestFiles files;
  EXPECT_TRUE(files.empty());
  for (std::size_t i = 0; i < kCount; ++i) files.push_back(nth_entry(i));
  // Trimming in the middle of the test checks two things: the entries already held survive it, and
  // the list accepts another one afterwards.
  files.shrink_to_fit();
  files.push_back(nth_entry(kCount));  // still grows after a trim
  GameManifestFiles copy = files;
  GameManifestFiles moved = std::move(files);
  // Emptiness is asked for only after the clear, so the test demands nothing of what a move leaves
  // in its source.
  files.clear();
  EXPECT_TRUE(files.empty());
  for (const GameManifestFiles* list : {&copy, &moved}) {
    ASSERT_EQ(list->size(), kCount + 1);
    // The bound is inclusive because the list holds 20001 entries: 20000 from the loop and the one
    // appended after the trim.
    for (std::size_t i = 0; i <= kCount; ++i) expect_entry((*list)[i], nth_entry(i), std::to_string(i));
  }
  // Assigns over a list that already has entries, then clears the source. The last entry must
  // still read back, which fails if the copy leans on storage that the source gives up.
  copy = moved;
  moved.clear();
  ASSERT_EQ(copy.size(), kCount + 1);
  expect_entry(copy[kCount], nth_entry(kCount), "copied over");
}

// The installed manifest as the launcher wrote it before it was streamed: the
// document's values, then json::write_pretty. Every text must stay the same.
std::string tree_text(const InstalledManifest& m) {
  // Builds the expected text through the general JSON writer, independently of the streamed one.
  // The comparisons are byte for byte, so the order in which keys are set here matters, with the
  // file list last.
  json::Value files = json::Value::array();
  for (const auto& f : m.files) {
    json::Value e = json::Value::object();
    e.set("path", f.path);
    e.set("size", f.size);
    e.set("sha256", f.sha256);
    files.push(std::move(e));
  }
  json::Value v = json::Value::object();
  v.set("version", m.version);
  v.set("executable", m.executable);
  // Tests whether the optional is set, not whether its text is empty: an empty folder name is
  // written as an empty string, and only an absent one leaves the key out.
  if (m.install_dir) v.set("installDir", *m.install_dir);
  v.set("files", std::move(files));
  return json::write_pretty(v);
}

std::vector<InstalledManifest> writer_cases() {
  // The length is passed because the fourth byte is a NUL; without it the string would end after
  // three bytes and lose "end".
  const std::string controls = std::string("\x01\x1f\x7f\0end", 7);
  std::vector<InstalledManifest> cases = {
      {"1.0", "Game.exe", std::nullopt, {}},
      {"1.0", "Game.exe", "", {}},
      {"", "", "Game", {{"a.pak", 0, kLowerDigest}}},
      {"2.0 \"beta\"", "Game\\Binaries\\Win64\\Game.exe", "C:\\Games\\", {{"a\\b/c.pak", UINT64_MAX, "x"}}},
      {"\n\r\t\b\f", controls, controls, {{controls, 1, "\"\\/"}, {"\u00e9/\u6e38/\U0001F3AE", 2, ""}}},
  };
  InstalledManifest many{"3.1", "G.exe", "Game", {}};
  // Past several pieces of the streamed writer.
  for (std::size_t i = 0; i < 3000; ++i) {
    // Every seventh path gains a tab and a quote, so escapes fall at many places in the stream.
    // The digest is computed from the url because nth_entry leaves it out for multiples of 3,
    // while a record here needs one for each file.
    auto e = nth_entry(i);
    many.files.push_back({i % 7 ? e.path : e.path + "\t\"", e.size, test::sha256_hex(e.url)});
  }
  cases.push_back(std::move(many));
  return cases;
}

TEST(InstalledManifestWriter, WritesWhatTheDocumentWriterWritesPieceByPiece) {
  for (const auto& m : writer_cases()) {
    const std::string label = m.version + " (" + std::to_string(m.files.size()) + " files)";
    const std::string want = tree_text(m);
    // One expected text judges both ways of writing: the call that returns a whole string, and the
    // one that hands pieces to a callback.
    EXPECT_EQ(write_installed_manifest_text(m), want) << label;
    std::string pieces;
    std::size_t largest = 0;
    auto ec = write_installed_manifest(
        m.version, m.executable, m.install_dir, m.files.size(),
        [&](std::size_t i, std::string&) {
          return InstalledFileText{m.files[i].path, m.files[i].size, m.files[i].sha256};
        },
        [&](std::string_view piece) {
          pieces.append(piece);
          largest = std::max(largest, piece.size());
          return std::error_code();
        });
    EXPECT_FALSE(ec) << label;
    EXPECT_EQ(pieces, want) << label;
    // Keeps the writer from passing by handing over everything at once. In the 3000-file case the
    // digests alone take 192000 bytes, well over the limit of 81920 for one piece.
    EXPECT_LT(largest, 80u * 1024) << label;
  }
}

TEST(InstalledManifestWriter, StopsAtTheFirstPieceThatCannotBeWritten) {
  // The last case is the one with 3000 files, long enough to need a second piece. It is copied out
  // because the vector it comes from is gone after this line.
  const InstalledManifest m = writer_cases().back();
  int calls = 0;
  auto ec = write_installed_manifest(
      m.version, m.executable, m.install_dir, m.files.size(),
      [&](std::size_t i, std::string&) {
        return InstalledFileText{m.files[i].path, m.files[i].size, m.files[i].sha256};
      },
      [&](std::string_view) {
        // The first piece succeeds and the second fails. The count must then stay at 2, so the
        // writer neither sends another piece after the error nor tries the failed one again.
        return ++calls == 2 ? std::make_error_code(std::errc::no_space_on_device) : std::error_code();
      });
  EXPECT_EQ(ec, std::errc::no_space_on_device);
  EXPECT_EQ(calls, 2);
}

class InstalledManifestSave : public test::Sandbox {};

// The record of an install names each file's written size, and the digest of
// its bytes: the manifest's own, in lower case, where the bytes were checked
// against it, and the computed one where the manifest gives none to check.
TEST_F(InstalledManifestSave, RecordsWhatEachFileTurnedOutToBe) {
  struct Case {
    std::optional<std::string> manifest_digest;
    std::uint64_t written;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {std::nullopt, 3, "abc"}, {test::sha256_hex("checked"), 7, "checked"},
      {std::nullopt, 0, ""},    {std::string(64, '0'), 4, "zero"},
      {"0", 5, "short"},        {" 0 ", 6, "spaced"},
  };
  GameManifest m;
  m.version = "4.0";
  m.executable = "Game\\Game.exe";
  m.install_dir = "Game";
  WrittenFiles written;
  InstalledManifest want{m.version, m.executable, m.install_dir, {}};
  // Adds one file to the manifest, to the written record and to the expected result together, so
  // that the three stay in step.
  auto add = [&](const std::string& path, const std::optional<std::string>& digest, std::uint64_t size,
                 const std::string& actual_hex) {
    // The manifest's size is ten more than the written one, so a saved record that took its size
    // from the manifest would not match. This push must come before record_written, which is given
    // the index of the entry just added.
    m.files.push_back({path, "u/" + path, size + 10, digest});
    record_written(written, m.files.size() - 1, size, digest, actual_hex);
    // The expectation asks has_digest instead of testing the optional, because a digest text can
    // be present and still not count as one to check against.
    want.files.push_back({path, size, has_digest(digest) ? lowered(*digest) : actual_hex});
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    add("f" + std::to_string(i) + ".pak", c.manifest_digest, c.written, test::sha256_hex(c.bytes));
  }
  // A digest in capitals that the bytes matched.
  const std::string upper_bytes = "upper";
  std::string upper = test::sha256_hex(upper_bytes);
  // The cast to unsigned char is needed because std::toupper is undefined for negative values
  // other than EOF.
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  add("Upper.pak", upper, 5, test::sha256_hex(upper_bytes));
  // Enough files for several pieces, every third without a digest.
  for (std::size_t i = 0; i < 2000; ++i) {
    // nth_entry takes its digest from the text of i, the same text hashed on the next line, so a
    // digest in the manifest agrees with the computed one wherever it is present.
    auto e = nth_entry(i);
    add(e.path, e.sha256, i, test::sha256_hex(std::to_string(i)));
  }

  platform::ConfinedFolder folder;
  // The two calls report in opposite ways: open gives something that is false on success, save
  // gives something that is true.
  ASSERT_FALSE(folder.open(root));
  ASSERT_TRUE(save_installed_manifest(folder, m, written));
  const std::string text = read_file(root / kInstalledManifestName);
  EXPECT_EQ(text, tree_text(want));
  // No file with the ".new" suffix may be left beside the manifest once the save has succeeded.
  EXPECT_FALSE(fs::exists(root / (std::string(kInstalledManifestName) + ".new")));
  auto back = parse_installed_manifest(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->files.size(), want.files.size());
}

// A step that needs only the build's fields reads the whole file with the
// same checks: what the full reading refuses, it refuses.
TEST_F(InstalledManifestSave, TheBuildAloneIsReadWithTheSameChecks) {
  const std::string good = R"({"path":"a.pak","size":3,"sha256":")" + kLowerDigest + R"("})";
  const std::string head = R"({"version":"5.0","executable":"G.exe","installDir":"Game","files":[)";
  const std::vector<std::string> texts = {
      head + good + "," + good + "]}",
      head + "]}",
      head + good + R"(,{"path":"b.pak","size":3,"sha256":null}]})",
      head + good + R"(,{"path":"b.pak","size":3}]})",
      head + good + R"(],"files":[]})",
      head + good + "]",
      R"({"version":"5.0","files":[]})",
  };
  platform::ConfinedFolder folder;
  ASSERT_FALSE(folder.open(root));
  for (const auto& text : texts) {
    // Each round replaces the manifest under its one name, so both readings below see the same
    // text and nothing from the round before.
    ASSERT_TRUE(replace_root_text(folder, kInstalledManifestName, text));
    const auto whole = load_installed_manifest(folder);
    const auto build = load_installed_build(folder);
    // The full reading is the reference, so the table need not say which texts are good. This must
    // be an ASSERT, because the lines below dereference both results after testing only one.
    ASSERT_EQ(build.has_value(), whole.has_value()) << text;
    if (!whole) continue;
    EXPECT_EQ(build->version, whole->version) << text;
    EXPECT_EQ(build->executable, whole->executable) << text;
    EXPECT_EQ(build->install_dir, whole->install_dir) << text;
    // The reading for the build alone must return no files, even for the first text, which lists
    // two.
    EXPECT_TRUE(build->files.empty()) << text;
  }
}

}  // namespace
}  // namespace hm
