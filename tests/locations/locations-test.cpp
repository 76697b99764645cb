/*
 * Checks how the launcher finds the installed game. A base folder comes from the Program Files
 * variables, or from the system when elevated, and the default install root and the install record
 * lie below it. The probes look for a large enough executable under Binaries/Win64, and
 * resolve_game_target uses them on the configured path, falling back to the record or the default
 * root. get_game_install_status brings settings, record and search together into one JSON object.
 * The tests build small folder trees in a sandbox, with files that have the right size but no real
 * contents, and some run the same commands through the command line harness.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "game/install-locations.h"
#include "platform/elevation.h"
#include "platform/platform.h"
#include "state/settings.h"
#include "support.h"

namespace hm::test {
namespace {

// One byte over the limit: an executable of exactly 1,000,000 bytes is refused in the tests below.
constexpr std::uintmax_t kJustEnough = 1'000'001;

std::string text(const fs::path& p) { return platform::path_to_text(p); }

// A game laid out like a packaged build under `root`, its executable large
// enough to count.
fs::path make_game(const fs::path& root, const std::string& project = "MyProject",
                   const std::string& exe = "MyProject-Win64-Shipping.exe") {
  const fs::path path = root / project / "Binaries" / "Win64" / exe;
  write_file_of_size(path, kJustEnough);
  return path;
}

// Unqualified names such as default_install_root() give the sandbox's expected paths, while the
// hm:: functions of the same name are the ones under test and return results that can fail.
class Locations : public Sandbox {
 protected:
  fs::path record_file() const { return default_install_root() / ".install-record.json"; }

  // The fields go in the order version, game root, executable. Without a game_root the field stays
  // unset, and the written text has no gameRoot key.
  void write_record(const std::string& version, std::optional<fs::path> game_root, const fs::path& exe) {
    InstalledGameRecord r{version, std::nullopt, text(exe)};
    if (game_root) r.game_root = text(*game_root);
    write_file(record_file(), write_install_record_text(r));
  }

  void configure(const std::string& game_install_path) {
    ASSERT_TRUE(save_settings(LauncherSettings{game_install_path}));
  }

  // The ASSERT macros return without a value and so need a void function. Here a failure is
  // recorded with EXPECT and a null value is handed back.
  json::Value status() {
    auto s = get_game_install_status();
    EXPECT_TRUE(s) << s.error();
    return s ? *s : json::Value();
  }
};

TEST_F(Locations, ProgramFilesBaseFromFirstUsableVariable) {
  const fs::path x86 = root / "PF86";
  {
    // Both variables are usable here, and ProgramFiles wins. The braces end the life of each
    // ScopedEnv before the next case sets its own.
    ScopedEnv pf86("ProgramFiles(x86)", text(x86));
    EXPECT_EQ(*hm::program_files_dir(), program_files() / "Harrowmere");
    EXPECT_EQ(*hm::install_record_path(), program_files() / "Harrowmere" / "game" / ".install-record.json");
  }
  {
    ScopedEnv pf("ProgramFiles", std::nullopt);
    ScopedEnv pf86("ProgramFiles(x86)", text(x86));
    EXPECT_EQ(*hm::default_install_root(), x86 / "Harrowmere" / "game");
  }
#ifndef _WIN32
  {
    ScopedEnv pf("ProgramFiles", std::string("/bad\xff"));
    ScopedEnv pf86("ProgramFiles(x86)", text(x86));
    EXPECT_EQ(*hm::default_install_root(), x86 / "Harrowmere" / "game") << "not UTF-8 counts as unset";
  }
#endif
  // Empty and relative values count as unset, never as a folder below the current one.
  for (const std::string unusable : {"", "Program Files", "games/pf"}) {
    {
      // First only ProgramFiles is unusable and the x86 variable takes over; after this block both
      // are unusable and nothing is left to use.
      ScopedEnv pf("ProgramFiles", unusable);
      ScopedEnv pf86("ProgramFiles(x86)", text(x86));
      EXPECT_EQ(*hm::default_install_root(), x86 / "Harrowmere" / "game") << '"' << unusable << '"';
    }
    ScopedEnv pf("ProgramFiles", unusable);
    ScopedEnv pf86("ProgramFiles(x86)", unusable);
    // The three paths build on one another: the base, then game below it, then the record file
    // inside that. A missing base therefore has to surface as the same error from each.
    for (const auto& r : {hm::program_files_dir(), hm::default_install_root(), hm::install_record_path()}) {
      ASSERT_FALSE(r) << '"' << unusable << '"';
      EXPECT_EQ(r.error(), "Could not resolve Program Files directory");
    }
  }
  {
    ScopedEnv pf("ProgramFiles", std::nullopt);
    ScopedEnv pf86("ProgramFiles(x86)", std::nullopt);
    for (const auto& r : {hm::program_files_dir(), hm::default_install_root(), hm::install_record_path()}) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), "Could not resolve Program Files directory");
    }
    // Without a base folder the record simply counts as absent, and resolving an empty path
    // reports a game that is not installed, not the Program Files error.
    EXPECT_EQ(hm::read_install_record(), std::nullopt);
    auto target = resolve_game_target("");
    ASSERT_FALSE(target);
    EXPECT_EQ(target.error(), "Game is not installed.");
  }
}

// The variables are the player's to set (a user variable overrides the
// machine's): an elevated launcher takes Program Files from the system.
TEST_F(Locations, ElevatedTakesProgramFilesFromTheSystemNotTheVariables) {
  platform::override_process_elevated(true);
  ScopedEnv pf("ProgramFiles", text(root / "players"));
  ScopedEnv pf86("ProgramFiles(x86)", text(root / "players"));
  // Both variables hold an absolute path that would be accepted without elevation, so a result
  // under "players" would show that they were still consulted. Off Windows the expected outcome is
  // an error, not a fall back to the variables.
  auto dir = hm::program_files_dir();
#ifdef _WIN32
  ASSERT_TRUE(dir) << dir.error();
  ASSERT_TRUE(platform::program_files_folder());
  EXPECT_EQ(*dir, *platform::program_files_folder() / "Harrowmere");
  EXPECT_EQ(*hm::default_install_root(), *platform::program_files_folder() / "Harrowmere" / "game");
#else
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error(), "Could not resolve Program Files directory");
#endif
}

TEST_F(Locations, RecordReadsOnlyWellFormedRecords) {
  struct Case {
    std::string text;
    std::optional<std::string> game_root;  // expected, when readable
    bool readable;
  };
  // version and executable are required strings, while gameRoot may be missing or null and reads
  // as unset either way. An unknown key is ignored, but a repeated key, a wrong type, a missing
  // closing brace or an array in place of an object makes the whole record unreadable. The paths
  // are only text at this stage: the test never creates /g.
  const Case cases[] = {
      {R"({"version":"1.2","gameRoot":"/g","executable":"/g/x.exe"})", "/g", true},
      {R"({"executable":"/g/x.exe","unknown":[1,{}],"version":"1.2"})", std::nullopt, true},
      {R"({"version":"1.2","gameRoot":null,"executable":"/g/x.exe"})", std::nullopt, true},
      {R"({"gameRoot":"/g","executable":"/g/x.exe"})", std::nullopt, false},
      {R"({"version":"1.2","gameRoot":"/g"})", std::nullopt, false},
      {R"({"version":"1.2","version":"1.3","executable":"/g/x.exe"})", std::nullopt, false},
      {R"({"version":12,"executable":"/g/x.exe"})", std::nullopt, false},
      {R"({"version":"1.2","gameRoot":7,"executable":"/g/x.exe"})", std::nullopt, false},
      {R"({"version":"1.2","executable":"/g/x.exe")", std::nullopt, false},
      {"{\"version\":\"1.\xff\",\"executable\":\"/g/x.exe\"}", std::nullopt, false},
      {R"(["1.2","/g","/g/x.exe"])", std::nullopt, false},
      {"", std::nullopt, false},
  };
  for (const Case& c : cases) {
    write_file(record_file(), c.text);
    auto r = read_install_record();
    // A malformed record gives no value and no error text, the same answer as the missing file at
    // the end of this test.
    ASSERT_EQ(r.has_value(), c.readable) << c.text;
    if (!r) continue;
    EXPECT_EQ(r->version, "1.2");
    EXPECT_EQ(r->executable, "/g/x.exe");
    EXPECT_EQ(r->game_root, c.game_root) << c.text;
  }
  fs::remove(record_file());
  EXPECT_EQ(read_install_record(), std::nullopt);
}

// Needs no sandbox, because the function only builds text. An unset game root leaves its key out
// and does not write null.
TEST(InstallRecord, WrittenPrettyInKeyOrder) {
  EXPECT_EQ(write_install_record_text({"0.9.1", "C:\\Games\\H", "C:\\Games\\H\\P\\Binaries\\Win64\\P.exe"}),
            "{\n  \"version\": \"0.9.1\",\n  \"gameRoot\": \"C:\\\\Games\\\\H\",\n"
            "  \"executable\": \"C:\\\\Games\\\\H\\\\P\\\\Binaries\\\\Win64\\\\P.exe\"\n}");
  EXPECT_EQ(write_install_record_text({"1", std::nullopt, "x"}),
            "{\n  \"version\": \"1\",\n  \"executable\": \"x\"\n}");
}

TEST_F(Locations, ProjectProbeAcceptsOnlyLargeLowerCaseExe) {
  struct Case {
    std::string name;
    std::uintmax_t size;
    bool found;
  };
  // The first two rows mark the limit: 1,000,000 bytes is too small and 1,000,001 is enough. The
  // extension must be lower case, so Other.EXE fails on every platform although it is large
  // enough.
  const Case cases[] = {
      {"Game.exe", 1'000'000, false},       {"Game.exe", kJustEnough, true},
      {"Other.EXE", kJustEnough, false},    {"Game.exe.bak", kJustEnough, false},
      {".exe", kJustEnough, false},  // a leading dot is no extension
      {"Game", kJustEnough, false},
#ifdef _WIN32
      {"MyProject.EXE", kJustEnough, true},  // the fallback name finds it on a case-blind file system
#else
      {"MyProject.EXE", kJustEnough, false},
#endif
  };
  int n = 0;
  for (const Case& c : cases) {
    // Each row gets a project folder of its own (p0, p1 and so on), so an executable from an
    // earlier row cannot be found by a later one.
    const fs::path project = root / ("p" + std::to_string(n++));
    write_file_of_size(project / "Binaries" / "Win64" / c.name, c.size);
    EXPECT_EQ(find_exe_in_project(project).has_value(), c.found) << c.name << " " << c.size;
  }
  // A folder named like an executable fails the size test.
  fs::create_directories(root / "dir" / "Binaries" / "Win64" / "Game.exe");
  EXPECT_EQ(find_exe_in_project(root / "dir"), std::nullopt);
  // The platform folder must be exactly Binaries/Win64.
  write_file_of_size(root / "other" / "Binaries" / "Win32" / "Game.exe", kJustEnough);
  EXPECT_EQ(find_exe_in_project(root / "other"), std::nullopt);
}

TEST_F(Locations, SearchLooksOneLevelDownAndTwelveFoldersUp) {
  // <root>/games holds the project; start folders sit ever deeper below it.
  const fs::path games = root / "games";
  // The executable lies at games/Engine/Binaries/Win64/Tool.exe. Starting at games it is found
  // through a subfolder, starting at Engine directly; from root the project is two levels down and
  // out of reach.
  const fs::path exe = make_game(games, "Engine", "Tool.exe");  // a subfolder called Engine is probed too
  EXPECT_EQ(find_exe_near(games), exe);
  EXPECT_EQ(find_exe_near(games / "Engine"), exe);
  EXPECT_EQ(find_exe_near(root), std::nullopt) << "only one level of subfolders";

  fs::path deep = games;
  // From depth 11 the search visits d11 up to d1 and then games, twelve folders in all, and finds
  // the project there. From depth 12 games would be the thirteenth, so the search ends at d1
  // without a result.
  for (int depth = 1; depth <= 12; ++depth) {
    deep /= "d" + std::to_string(depth);
    fs::create_directories(deep);
    const bool within_reach = depth <= 11;  // the start folder and 11 ancestors
    EXPECT_EQ(find_game_exe(deep).has_value(), within_reach) << "depth " << depth;
  }
  // A file, or a path with an extension, starts the search in its parent.
  write_file(games / "d1" / "readme.txt", "x");
  EXPECT_EQ(find_game_exe(games / "d1" / "readme.txt"), exe);
  // Nothing exists at this path. Its extension alone makes it count as a file, so the search
  // starts in games.
  EXPECT_EQ(find_game_exe(games / "missing.d"), exe);
}

TEST_F(Locations, ResolvesConfiguredPaths) {
  const fs::path game = root / "Game";
  const fs::path shipping = make_game(game);
  // Far below the size limit, so it must not be taken for the game even when the player picks it.
  write_file(game / "MyProject.exe", "small bootstrap");
  fs::create_directories(root / "Empty");

  struct Case {
    std::string configured;
    fs::path game_root;
    fs::path executable;
  };
  // The game root follows what was configured, not where the executable turned up. Going three up
  // from the shipping file passes Win64 and Binaries and ends at MyProject. Starting at Binaries,
  // the search climbs to MyProject to find the file, yet the root stays Binaries. The last row
  // keeps its ".." in both paths.
  const Case cases[] = {
      {text(shipping), game / "MyProject", shipping},  // the executable itself: project folder is three up
      {text(game / "MyProject.exe"), game, shipping},  // a small file: search from its folder
      {text(game), game, shipping},
      {" \t" + text(game) + "\u3000\n", game, shipping},  // Unicode blanks trimmed
      {text(game / "MyProject" / "Binaries"), game / "MyProject" / "Binaries", shipping},
      {text(game / ".." / "Game"), game / ".." / "Game",  // nothing is canonicalised
       game / ".." / "Game" / "MyProject" / "Binaries" / "Win64" / "MyProject-Win64-Shipping.exe"},
  };
  for (const Case& c : cases) {
    auto t = resolve_game_target(c.configured);
    ASSERT_TRUE(t) << c.configured << ": " << t.error();
    EXPECT_EQ(t->game_root, c.game_root) << c.configured;
    EXPECT_EQ(t->executable, c.executable) << c.configured;
  }

  // The search also climbs from Empty to root, but looks only one level below it. The project sits
  // at Game/MyProject, two levels down, so it stays out of reach; placed directly under root it
  // would be found and this case would not fail.
  auto none = resolve_game_target(text(root / "Empty"));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "No game executable found under:\n  " + text(root / "Empty") +
                              "\n\nExpected layout: ...\\<Project>\\Binaries\\Win64\\<Game>.exe");
}

TEST_F(Locations, EmptyOrMissingPathFallsBackToDefaultInstall) {
  const std::string stale = text(root / "Games" / "Foo");
  const std::string not_found = "Game folder not found:\n  " + stale +
                                "\n\nUse Install or choose the folder in Settings (e.g. C:\\Program "
                                "Files\\Harrowmere\\game).";
  // The last entry ends in a no-break space, so blank means Unicode white space and not just
  // ASCII.
  const std::vector<std::string> blanks = {"", "   ", "\t\r\n\u00a0"};

  // No default install at all.
  for (const std::string& b : blanks) EXPECT_EQ(resolve_game_target(b).error(), "Game is not installed.");
  EXPECT_EQ(resolve_game_target(stale).error(), not_found);

  // A default root without a game.
  fs::create_directories(default_install_root());
  // Now that the default root exists, a blank path gets a message naming that folder. The stale
  // path keeps its own message, since the folder the player chose is what is missing.
  for (const std::string& b : blanks) {
    EXPECT_EQ(resolve_game_target(b).error(),
              "No game executable under default install folder:\n  " + text(default_install_root()));
  }
  EXPECT_EQ(resolve_game_target(stale).error(), not_found);

  // A default install: blanks and the stale path both resolve to it.
  const fs::path exe = make_game(default_install_root());
  for (const std::string& configured : {blanks[0], blanks[1], blanks[2], stale}) {
    auto t = resolve_game_target(configured);
    ASSERT_TRUE(t) << t.error();
    EXPECT_EQ(t->game_root, default_install_root());
    EXPECT_EQ(t->executable, exe);
  }
}

TEST_F(Locations, EmptyPathPrefersUsableRecord) {
  const fs::path elsewhere = root / "Elsewhere";
  const fs::path exe = make_game(elsewhere);
  // The default root exists but holds no game, so a target found below can only have come from the
  // record.
  fs::create_directories(default_install_root());

  write_record("2.0", elsewhere, exe);
  auto t = resolve_game_target("");
  ASSERT_TRUE(t) << t.error();
  EXPECT_EQ(t->game_root, elsewhere);
  EXPECT_EQ(t->executable, exe);

  // A recorded root that is gone falls back to the default root folder.
  write_record("2.0", root / "Gone", exe);
  // The recorded executable is still there and large enough, so it is kept; only the root is
  // replaced. The two then no longer belong together: the executable lies outside the reported
  // root.
  t = resolve_game_target("");
  ASSERT_TRUE(t) << t.error();
  EXPECT_EQ(t->game_root, default_install_root());
  EXPECT_EQ(t->executable, exe);

  // A recorded executable that is too small is ignored: the default root is searched.
  const fs::path small = root / "small.exe";
  write_file_of_size(small, 1'000'000);
  write_record("2.0", elsewhere, small);
  EXPECT_EQ(resolve_game_target("").error(),
            "No game executable under default install folder:\n  " + text(default_install_root()));
}

TEST_F(Locations, StatusReportsTargetAndAnyReadableRecordVersion) {
  const fs::path game = root / "Game";
  const fs::path exe = make_game(game);

  // Nothing installed, nothing configured.
  EXPECT_EQ(json::write_compact(status()),
            R"({"installed":false,"gameRoot":"","exePath":"","manifestVersion":null})");

  // A configured folder.
  configure(text(game));
  // The expected paths pass through the JSON writer too, so backslashes in Windows paths are
  // escaped the same way on both sides.
  EXPECT_EQ(json::write_compact(status()),
            R"({"installed":true,"gameRoot":)" + json::write_compact(text(game)) + R"(,"exePath":)" +
                json::write_compact(text(exe)) + R"(,"manifestVersion":null})");

  // A record whose executable is gone still reports its version; the
  // configured folder decides.
  write_record("3.1", game, root / "gone.exe");
  auto s = status();
  EXPECT_TRUE(s.find("installed")->as_bool());
  EXPECT_EQ(s.find("manifestVersion")->as_string(), "3.1");
  // With no configured folder left, nothing counts as installed, yet the version is still
  // reported. A manifestVersion is therefore no proof that a game is present.
  configure("");
  s = status();
  EXPECT_FALSE(s.find("installed")->as_bool());
  EXPECT_EQ(s.find("manifestVersion")->as_string(), "3.1");

  // A usable record wins over the configured path.
  const fs::path other = root / "Other";
  const fs::path other_exe = make_game(other, "P", "P.exe");
  // Root and executable both exist this time, unlike gone.exe above, and that lets the record
  // decide.
  write_record("3.2", other, other_exe);
  configure(text(game));
  s = status();
  EXPECT_TRUE(s.find("installed")->as_bool());
  EXPECT_EQ(s.find("gameRoot")->as_string(), text(other));
  EXPECT_EQ(s.find("exePath")->as_string(), text(other_exe));
  EXPECT_EQ(s.find("manifestVersion")->as_string(), "3.2");

  // A damaged record is absent.
  write_file(record_file(), "{not json");
  s = status();
  EXPECT_EQ(s.find("gameRoot")->as_string(), text(game));
  EXPECT_TRUE(s.find("manifestVersion")->is_null());
}

TEST_F(Locations, HarnessStatusAndFolderPicker) {
  const fs::path game = root / "Game";
  const fs::path exe = make_game(game);
  // The blanks are ignored when the path is resolved but kept in the settings, which the last
  // check of this test relies on.
  configure("  " + text(game) + "  ");

  auto run = run_cli({"get_game_install_status"});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(run.ok()->find("exePath")->as_string(), text(exe));

  // One answer is supplied for two picks. The first returns the chosen folder, and the second,
  // with no answer left, returns null.
  run = run_cli({"--dialog", text(root / "Picked Folder"), "pick_game_install_folder", "--then",
                 "pick_game_install_folder"});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  const auto dialogs = run.dialogs();
  ASSERT_EQ(dialogs.size(), 2u);
  for (const json::Value& dialog : dialogs) {
    EXPECT_EQ(dialog.find("kind")->as_string(), "folder");
    EXPECT_EQ(dialog.find("title")->as_string(), "Select game install folder");
    // A folder is configured, yet the dialog request carries no starting path.
    EXPECT_EQ(dialog.find("defaultPath"), nullptr);
  }
  std::vector<std::string> answers;
  for (const json::Value& line : run.lines) {
    if (const json::Value* ok = line.find("ok")) answers.push_back(json::write_compact(*ok));
  }
  EXPECT_EQ(answers, (std::vector<std::string>{json::write_compact(text(root / "Picked Folder")), "null"}));
  EXPECT_EQ(load_settings()->game_install_path, "  " + text(game) + "  ") << "picking saves nothing";
}

TEST_F(Locations, RecordThatCannotBeReadCountsAsAbsent) {
  // The game is in the default root and no folder is configured, so the status can still report an
  // install once the record is ignored.
  const fs::path exe = make_game(default_install_root());
  struct Case {
    const char* what;
    std::function<void()> arrange;
  } cases[] = {
      {"a folder in its place", [&] { fs::create_directories(record_file()); }},
      {"a folder holding a file in its place", [&] { write_file(record_file() / "x", "{}"); }},
      {"not UTF-8", [&] { write_file(record_file(), "{\"version\": \"\xff\", \"executable\": \"x\"}"); }},
  };
  for (const auto& c : cases) {
    // One row leaves a folder with a file in it, which a plain remove could not delete, and the
    // next row needs the path free for a file.
    fs::remove_all(record_file());
    c.arrange();
    auto run = run_cli({"get_game_install_status"});
    ASSERT_EQ(run.status, 0) << c.what << ": " << run.out << run.err;
    ASSERT_NE(run.ok(), nullptr) << c.what << ": " << run.out;
    EXPECT_TRUE(run.ok()->find("installed")->as_bool()) << c.what;
    EXPECT_EQ(run.ok()->find("exePath")->as_string(), text(exe)) << c.what;
    EXPECT_TRUE(run.ok()->find("manifestVersion")->is_null()) << c.what;
  }
}

TEST_F(Locations, StatusFailsOnlyWhenSettingsCannotLoad) {
  // Broken settings are an error, whereas a broken record merely counts as absent.
  write_file(data_folder() / "settings.json", "{broken");
  auto s = get_game_install_status();
  EXPECT_FALSE(s);
  EXPECT_FALSE(s.error().empty());
}

}  // namespace
}  // namespace hm::test
