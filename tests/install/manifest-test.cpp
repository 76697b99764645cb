// Reading the game manifest: what is accepted, and what rejects it whole.
#include <gtest/gtest.h>

#include "base/same-file.h"
#include "game/game-manifest.h"
#include "game/installed-manifest.h"
#include "support.h"

namespace hm {
namespace {

// Spells out a null digest, so a test can set it against an entry that leaves the key out.
constexpr const char* kEntry = R"({"path":"a.pak","url":"/a.pak","size":3,"sha256":null})";

// The text is put between the brackets without any check, so callers can pass a broken entry, a
// value that is not an object, or several entries separated by commas.
std::string manifest_with_entry(const std::string& entry) {
  return R"({"version":"1.0","executable":"Game.exe","files":[)" + entry + "]}";
}

TEST(GameManifest, ReadsEveryFieldInAnyOrderSkippingUnknownKeys) {
  // In the raw string the doubled backslash is JSON's own escape, so the path read has a single
  // one. The first size is the largest 64-bit value, which must not be rounded or refused. The
  // second entry shows that empty texts are accepted: a required key must be there, but it may be
  // empty.
  auto m = parse_game_manifest(R"( {
    "files": [
      {"sha256": "AB", "size": 18446744073709551615, "url": "https://x.example/b", "path": "Game\\b.pak",
       "extra": {"nested": [1, {"x": null}]}},
      {"path": "", "url": "", "size": 0}
    ],
    "publishedBy": ["anyone"],
    "installDir": "Game",
    "executable": "",
    "version": "0.9.1"
  } )");
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->version, "0.9.1");
  EXPECT_EQ(m->install_dir, "Game");
  EXPECT_EQ(m->executable, "");
  ASSERT_EQ(m->files.size(), 2u);
  EXPECT_EQ(m->files[0].path, "Game\\b.pak");
  EXPECT_EQ(m->files[0].url, "https://x.example/b");
  EXPECT_EQ(m->files[0].size, UINT64_MAX);
  EXPECT_EQ(m->files[0].sha256(), "AB");
  EXPECT_EQ(m->files[1].sha256(), std::nullopt);
  EXPECT_EQ(m->files[1].size, 0u);
}

TEST(GameManifest, NullAndAbsentOptionalKeysAreTheSame) {
  // Here both optional keys are given as null; the second manifest leaves them out.
  auto a = parse_game_manifest(R"({"version":"1","installDir":null,"executable":"g","files":[)" +
                               std::string(kEntry) + "]}");
  auto b = parse_game_manifest(manifest_with_entry(R"({"path":"a.pak","url":"/a.pak","size":3})"));
  ASSERT_TRUE(a) << a.error();
  ASSERT_TRUE(b) << b.error();
  EXPECT_EQ(a->install_dir, std::nullopt);
  EXPECT_EQ(a->files[0].sha256(), std::nullopt);
  EXPECT_EQ(b->files[0].sha256(), std::nullopt);
}

TEST(GameManifest, EmptyFileListIsReadAsEmpty) {
  // An empty list is still a list. Leaving out `files` altogether is an error, which the table of
  // broken manifests checks.
  auto m = parse_game_manifest(R"({"version":"1","executable":"g","files":[]})");
  ASSERT_TRUE(m) << m.error();
  EXPECT_TRUE(m->files.empty());
}

TEST(GameManifest, RejectsBrokenManifests) {
  struct Case {
    std::string text;
    // A part of the expected message. An empty part is found in any message, so those rows check
    // only that the manifest is refused, not why.
    std::string error_part;
  };
  // The refused size 18446744073709551616 is one more than 64 bits can hold. The rows at the end
  // fix which error wins. In the one with " x" after the object, the entry lacks its url, yet the
  // stray character is reported, at column 57 counted from 1. A repeated `files` is reported as a
  // duplicate before its entries are looked at, while a bad entry in the first list is reported
  // before the repeat.
  const std::vector<Case> cases = {
      {manifest_with_entry(R"({"path":"a","url":"/a"})"), "missing field `size`"},
      {manifest_with_entry(R"({"path":"a","url":"/a","size":"3"})"),
       "invalid type: string \"3\", expected u64"},
      {manifest_with_entry(R"({"path":"a","url":"/a","size":-1})"),
       "invalid value: integer `-1`, expected u64"},
      {manifest_with_entry(R"({"path":"a","url":"/a","size":1.5})"), "expected u64"},
      {manifest_with_entry(R"({"path":"a","url":"/a","size":18446744073709551616})"), ""},
      {manifest_with_entry(R"({"path":"a","url":"/a","size":1,"sha256":5})"), "expected a string"},
      {manifest_with_entry(R"({"path":"a","path":"b","url":"/a","size":1})"), "duplicate field `path`"},
      {manifest_with_entry(R"({"url":"/a","size":1})"), "missing field `path`"},
      {manifest_with_entry(R"(["a","/a",1])"), "expected struct GameManifestFile"},
      {R"({"version":1,"executable":"g","files":[]})", "invalid type: integer `1`, expected a string"},
      {R"({"version":"1","installDir":7,"executable":"g","files":[]})", "expected a string"},
      {R"({"version":"1","files":[]})", "missing field `executable`"},
      {R"({"version":"1","executable":"g"})", "missing field `files`"},
      {R"({"version":"1","executable":"g","files":{}})", "expected a sequence"},
      {R"({"version":"1","version":"2","executable":"g","files":[]})", "duplicate field `version`"},
      {R"({"version":"1","executable":"g","files":[]} x)", ""},
      {R"({"version":"1","executable":"g","files":[]}{})", ""},
      {"\xEF\xBB\xBF"
       R"({"version":"1","executable":"g","files":[]})",
       ""},
      {R"(["version"])", "expected struct GameManifest"},
      {"", ""},
      // Errors come in document order, whatever is read as it streams in.
      {R"({"version":1,"executable":"g","files":[{"path":"a"}]})",
       "invalid type: integer `1`, expected a string"},
      {R"({"version":"1","executable":"g","files":[{"path":"a"}]} x)",
       "trailing characters at line 1 column 57"},
      {R"({"version":"1","executable":"g","files":[],"files":[{"path":"a"}]})", "duplicate field `files`"},
      {R"({"version":"1","executable":"g","files":[{"path":"a"}],"files":[]})", "missing field `url`"},
      {R"({"version":"1","executable":"g","other":{"files":[1]},"files":[1]})",
       "expected struct GameManifestFile"},
  };
  for (const auto& c : cases) {
    auto m = parse_game_manifest(c.text);
    // Must stop the test on failure, because the next line reads the error, which is there only
    // when the parse failed.
    ASSERT_FALSE(m) << c.text;
    EXPECT_NE(m.error().find(c.error_part), std::string::npos) << c.text << "\n  gave: " << m.error();
  }
}

// Windows does not tell these names apart: the second file would replace the
// first, each passing its own checksum.
TEST(GameManifest, RefusesTwoEntriesForOneWindowsFile) {
  struct Case {
    std::string first, second;
    bool refused;
  };
  // The paths are pasted into JSON text, so four backslashes here are two in the JSON and one in
  // the path read. The rows also cover "." segments and doubled separators, which must not make a
  // path count as different. Some literals are split because a hex escape takes in every hex digit
  // that follows, and would swallow the letter "d" or "D".
  const std::vector<Case> cases = {
      {"Level.pak", "level.pak", true},
      {"Game\\\\a.pak", "Game/a.pak", true},
      {"Game\\\\.\\\\a.pak", "game//A.PAK", true},
      {"a.pak", "a.pak", true},
      {"\xC3\x89t\xC3\xA9.pak", "\xC3\xA9T\xC3\x89.pak", true},                // Été, éTÉ
      {"\xD0\x9C\xD0\xB8\xD1\x80.pak", "\xD0\xBC\xD0\x98\xD0\xA0.pak", true},  // Мир, мИР
      {"\xC5\x81\xC3\xB3"
       "d\xC5\xBA.pak",
       "\xC5\x82\xC3\x93"
       "D\xC5\xB9.pak",
       true},  // Łódź, łÓDŹ
      // Both ends of a to z fold; their neighbours "`", "{", "@" and "[" do not.
      {"a.pak", "A.pak", true},
      {"z.pak", "Z.pak", true},
      {"`.pak", "@.pak", false},
      {"{.pak", "[.pak", false},
      // Latin-1: à to þ fold to À to Þ, ÿ to Ÿ; ÷ (between them) and ß do not.
      {"\xC3\xA0.pak", "\xC3\x80.pak", true},
      {"\xC3\xBE.pak", "\xC3\x9E.pak", true},
      {"\xC3\xBF.pak", "\xC5\xB8.pak", true},
      {"\xC3\xB7.pak", "\xC3\x97.pak", false},
      {"\xC3\x9F.pak", "\xC2\xBF.pak", false},
      {"a.pak", "b.pak", false},
      {"a.pak", "a.pak.bak", false},
      {"Game\\\\a.pak", "Gamea.pak", false},
  };
  for (const auto& c : cases) {
    // An unrelated entry stands between the two, so the check has to find pairs that are not
    // neighbours.
    const std::string text = R"({"version":"1","executable":"g","files":[{"path":")" + c.first +
                             R"(","url":"/1","size":1},{"path":"x","url":"/x","size":1},{"path":")" +
                             c.second + R"(","url":"/2","size":1}]})";
    auto m = parse_game_manifest(text);
    if (!c.refused) {
      EXPECT_TRUE(m) << text << ": " << m.error();
      continue;
    }
    ASSERT_FALSE(m) << text;
    // Only the end of the message is compared, because the names in front of it differ from row to
    // row. The case after the loop checks one message in full.
    EXPECT_TRUE(
        m.error().ends_with("\" are one file on Windows, which does not tell letter case or \"/\" "
                            "and \"\\\" apart"))
        << text;
  }
  // Passes two entries as one string, this time side by side. The message must name both files in
  // the order and spelling of the manifest.
  auto m = parse_game_manifest(manifest_with_entry(R"({"path":"Level.pak","url":"/1","size":1},)"
                                                   R"({"path":"level.pak","url":"/2","size":1})"));
  ASSERT_FALSE(m);
  EXPECT_EQ(
      m.error(),
      "the files \"Level.pak\" and \"level.pak\" are one file on Windows, which does not tell letter case "
      "or \"/\" and \"\\\" apart");
}

// The first repeat in manifest order, named with the first entry it repeats.
TEST(SameFile, FindsTheFirstRepeatInOrder) {
  struct Case {
    std::vector<std::string_view> paths;
    std::optional<std::pair<std::size_t, std::size_t>> expected;
  };
  // The repeat whose second path comes earliest wins. In the first row "a" at 3 repeats "A" at 1,
  // and "B" at 4 repeats "b" at 2, so the answer is {1, 3}. In the third row {2, 3} wins over {0,
  // 4}, although the latter starts earlier. With three equal names, the first two are the pair.
  const std::vector<Case> cases = {
      {{"x", "A", "b", "a", "B"}, std::pair<std::size_t, std::size_t>{1, 3}},
      {{"b", "a", "B", "A"}, std::pair<std::size_t, std::size_t>{0, 2}},
      {{"a", "b", "c/d", "C\\D", "A"}, std::pair<std::size_t, std::size_t>{2, 3}},
      {{"a", "A", "a"}, std::pair<std::size_t, std::size_t>{0, 1}},
      {{"a", "b", "c"}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(first_same_file(c.paths), c.expected) << c.paths.size();
}

// A manifest, or its error, as text: what a reading gives.
std::string outcome(const Result<GameManifest>& m) {
  // Turns success and failure alike into one string, so a single comparison covers every field or
  // the exact error with its position. Absent optionals print as "(none)", which keeps them apart
  // from empty texts.
  if (!m) return "error: " + m.error();
  std::string out = m->version + "|" + m->install_dir.value_or("(none)") + "|" + m->executable + "\n";
  for (const auto& f : m->files) {
    out += std::string(f.path) + "|" + std::string(f.url) + "|" + std::to_string(f.size) + "|" +
           f.sha256().value_or("(none)") + "\n";
  }
  return out;
}

// Read as it arrives, a manifest gives what its whole text gives (the
// reference), whatever the pieces it arrives in: the same manifest, or the
// same error at the same line and column.
TEST(GameManifest, ReadAsItArrivesGivesWhatTheWholeTextGives) {
  const std::string entry = R"({"path":"a.pak","url":"/a.pak","size":3})";
  // Puts `before` between the version and the list, and `after` behind the executable. Neither
  // gets a comma added, so `before` must end with one and `after` must start with one where the
  // JSON is meant to be valid. The executable follows the list, so a reader meets the entries
  // before it has all the manifest's own fields.
  auto with = [](const std::string& before, const std::string& files, const std::string& after = "") {
    return R"({"version":"1.0",)" + before + R"("files":[)" + files + R"(],"executable":"g")" + after + "}";
  };
  // Good and broken texts are mixed, since the test only asks that both readings agree. The two
  // cut texts come from one of 66 characters: 60 end inside the key "size" and 30 inside the key
  // "path". The nested arrays reach 128 levels with the manifest's own object around them in one
  // text, and 133 inside an entry in the other.
  std::vector<std::string> docs = {
      with("", entry),
      with(
          R"("installDir":"Game","x":{"files":[1,{"y":[]}]},)",
          entry +
              R"(,{"sha256":"AB","size":18446744073709551615,"url":"https://x/b","path":"b\u00e9\ud83d\ude00"})"),
      with("", ""),
      "\r\n{\r\n  \"version\": \"1\",\r\n  \"files\": [\r\n    {\"path\": \"a\",\r\n     \"url\": \"/a\",\r\n"
      "     \"size\": 1}\r\n  ],\r\n  \"executable\": \"g\"\r\n}\r\n",
      // Syntax, before, inside and after the list.
      with(R"("v":tru,)", entry),
      with("", entry + ","),
      with("", entry + " " + entry),
      with("", R"({"path":"a\u12","url":"/a","size":3})"),
      with("", R"({"path":"\udc00","url":"/a","size":3})"),
      with("", R"({"path":"\ud800\u0041","url":"/a","size":3})"),
      with("", "{\"path\":\"a\x1f\",\"url\":\"/a\",\"size\":3}"),
      with("", "{\"path\":\"\xed\xa0\x80\",\"url\":\"/a\",\"size\":3}"),
      with("", R"({"path":"a","url":"/a","size":03})"),
      with("",
           R"({"path":"a","url":"/a","size":3,"x":)" + std::string(130, '[') + std::string(130, ']') + "}"),
      with(R"("deep":)" + std::string(127, '[') + std::string(127, ']') + ",", entry),
      with("", entry, R"(,"late":})"),
      with("", entry) + " x",
      with("", entry).substr(0, 60),
      with("", entry).substr(0, 30),
      "",
      "\n\n   ",
      // Records: the entries', then the manifest's own.
      with("", entry + R"(,{"path":"b","url":"/b"})"),
      with("", "\n" + entry + ",\n\n  {\"path\":\"b\",\n   \"url\":\"/b\"\n  }\n"),
      with("", R"({"path":"a","url":"/a","size":"3"})"),
      with("", R"({"path":"a","url":"/a","size":-3})"),
      with("", R"({"path":"a","url":"/a","size":1.5})"),
      with("", R"({"path":"a","url":"/a","size":3,"sha256":5})"),
      with("", R"({"path":"a","path":"b","url":"/a","size":3})"),
      with("", R"(["a","/a",3])"),
      with("", "\n  \"a\""),
      with(R"("version":"2",)", entry),
      with(R"("installDir":7,)", entry),
      with(R"("installDir":{"a":1},)", entry),
      R"({"version":1,"files":[)" + entry + R"(,{"path":"b"}],"executable":"g"})",
      R"({"files":[{"path":"b"}],"version":1,"executable":"g"})",
      R"({"version":"1","files":[)" + entry + R"(],"executable":["g"]})",
      R"({"version":"1","files":[)" + entry + "]}",
      "{\n\"version\":\"1\",\n\"executable\":\"g\"\n}",
      R"({"version":"1","executable":"g","files":{}})",
      R"({"version":"1","executable":"g","files":"x"})",
      with("", entry, R"(,"files":[])"),
      with("", "", R"(,"files":[)" + entry + "]"),
      with("", R"({"path":"a"})", R"(,"files":[])"),
      with("", entry + R"(,{"path":"A.pak","url":"/b","size":1})"),
      R"(["version"])",
      "\"version\"",
      "7",
  };
  // A long manifest over many lines: the window moves on many times
  // before the error near its end.
  std::string many;
  // Only the first entry goes without a leading comma and line break, so the list is valid JSON
  // with one entry to a line. That gives an error near the end a high line number, which a
  // streaming reader can report only if it keeps count across pieces.
  for (int i = 0; i < 2000; ++i) {
    many += std::string(i ? ",\r\n" : "") + R"(  {"path":"f/)" + std::to_string(i) + R"(.pak","url":"/f/)" +
            std::to_string(i) + R"(","size":)" + std::to_string(i) + "}";
  }
  // The first of the four long texts is sound. The others fail in the last entry, at a repeated
  // key after the list, and at a stray token before the closing brace.
  docs.push_back(with("", many));
  docs.push_back(with("", many + ",\n" + R"({"path":"z","url":"/z","size":true})"));
  docs.push_back(with("", many, R"(,"executable":"again")"));
  docs.push_back(with("", many, "\n,x"));

  for (const std::string& text : docs) {
    SCOPED_TRACE("manifest: " + text.substr(0, 100));
    // The reading of the whole text sets the expectation, so a text needs no written-out result,
    // and an error counts as much as a manifest.
    const std::string expected = outcome(parse_game_manifest(text));
    // Short texts are cut in two at every position, which puts the break inside each token, escape
    // and multi-byte character once. The cost grows with the square of the length, so long texts
    // skip this step.
    if (text.size() < 600) {
      for (std::size_t first = 1; first < text.size(); ++first) {
        ASSERT_EQ(outcome(read_game_manifest(test::pieces_of(text, text.size(), first))), expected)
            << "split at " << first;
      }
    }
    // Pieces of one byte break up everything that can be broken. The long manifests take more than
    // 100000 bytes, so even the largest size, 65536, still delivers them in more than one piece.
    for (std::size_t size : {1, 2, 5, 64, 1000, 1 << 16}) {
      ASSERT_EQ(outcome(read_game_manifest(test::pieces_of(text, size))), expected) << "pieces of " << size;
    }
  }
}

TEST(GameManifest, AllowsJsonWhiteSpaceAroundTheObject) {
  // JSON's four white space characters are allowed on both sides. Anything else there is refused,
  // such as a second object behind or a byte order mark in front.
  auto m = parse_game_manifest(" \t\r\n{\"version\":\"1\",\"executable\":\"g\",\"files\":[]}\r\n\t ");
  EXPECT_TRUE(m) << m.error();
}

// The installed manifest is the launcher's own file: anything but a whole,
// well-formed one counts as absent, so the next update verifies every file.
TEST(InstalledManifest, RoundTripsAndAnythingMalformedIsAbsent) {
  const InstalledManifest m{"2.0", "Game.exe", std::nullopt, {{"a.pak", 3, std::string(64, 'a')}}};
  const std::string text = write_installed_manifest_text(m);
  // An absent folder leaves no key behind, not even a null.
  EXPECT_EQ(text.find("installDir"), std::string::npos);
  auto back = parse_installed_manifest(text);
  ASSERT_TRUE(back);
  // Writing again what was read must give the same text, which covers all the fields without
  // comparing them one by one.
  EXPECT_EQ(write_installed_manifest_text(*back), text);

  const std::string digest(64, 'a');
  const std::string good = R"({"path":"a.pak","size":3,"sha256":")" + digest + R"("})";
  auto with_file = [](const std::string& file) {
    return R"({"version":"2.0","executable":"Game.exe","files":[)" + file + "]}";
  };
  // The rules are stricter here than for a game manifest: every file needs a digest of exactly 64
  // digits in lower case, so a null, a capital "A" or 63 digits makes the whole record absent. The
  // row with the byte 0xFF is refused because that byte never occurs in UTF-8.
  const std::vector<std::string> absent = {
      "",
      with_file(R"({"path":"a.pak","size":3})"),
      with_file(R"({"path":"a.pak","size":3,"sha256":")" + std::string(64, 'A') + R"("})"),
      with_file(R"({"path":"a.pak","size":3,"sha256":")" + digest.substr(1) + R"("})"),
      with_file(R"({"path":"a.pak","size":-1,"sha256":")" + digest + R"("})"),
      with_file(R"({"path":"a.pak","size":3,"sha256":")" + digest + R"("})") + "x",
      R"({"version":"2.0","files":[]})",
      "{\"version\":\"\xff\",\"executable\":\"Game.exe\",\"files\":[]}",
      // The list is read entry by entry as the text is: a bad entry after good
      // ones, a second list, or a list that is not one still leave nothing.
      with_file(good + "," + good + R"(,{"path":"b.pak","size":3,"sha256":null})"),
      R"({"version":"2.0","executable":"Game.exe","files":[)" + good + R"(],"files":[]})",
      R"({"version":"2.0","executable":"Game.exe","files":[],"files":[)" + good + "]}",
      R"({"version":"2.0","executable":"Game.exe","files":)" + good + "}",
  };
  for (const auto& text : absent) EXPECT_FALSE(parse_installed_manifest(text)) << text;
  // Shows that the frame and the entry shared by the rows above are accepted, so a refusal there
  // comes from what the row changed.
  EXPECT_TRUE(parse_installed_manifest(with_file(good)));
  // Only the top level's list is the manifest's.
  auto nested = parse_installed_manifest(R"({"other":{"files":[)" + good +
                                         R"(]},"version":"2.0","executable":"Game.exe","files":[)" + good +
                                         "," + good + "]}");
  ASSERT_TRUE(nested);
  EXPECT_EQ(nested->files.size(), 2u);
}

}  // namespace
}  // namespace hm
