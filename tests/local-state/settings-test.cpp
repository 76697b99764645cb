/*
 * Saves and loads the launcher's settings in a sandboxed data folder and compares the file's text,
 * the values read and the error messages with fixed expectations. Some tests write settings.json
 * by hand and load it, others save and read the raw file, so reading and writing are checked apart
 * from each other. Further tests cover the download limit, updates that keep other keys, leftover
 * temporary files and folder permissions. The last ones take the data folder away and expect the
 * same error from loading and saving.
 */
#include "state/settings.h"

#include <sys/stat.h>

#include "platform/platform.h"
#include "support.h"

namespace hm {
namespace {

using test::read_file;
namespace fs = std::filesystem;
using test::write_file;

class SettingsTest : public test::Sandbox {
 protected:
  // Put together by hand instead of asking the launcher for it, so a change of location makes
  // these tests fail.
  fs::path settings_file() { return data_home() / "Harrowmere" / "settings.json"; }
};

TEST_F(SettingsTest, FirstLoadCreatesTheFolderButNoFile) {
  // A missing file is no error: the load succeeds with an empty install path.
  auto s = load_settings();
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_EQ(s->game_install_path, "");
  EXPECT_TRUE(fs::is_directory(data_home() / "Harrowmere"));
  EXPECT_FALSE(fs::exists(settings_file()));
}

TEST_F(SettingsTest, SaveWritesTheExactFormat) {
  ASSERT_TRUE(save_settings({.game_install_path = "C:\\Games"}).ok());
  // JSON doubles the backslash and the C++ literal doubles each one again, so four here are two in
  // the file and one in the value. No line break ends the file.
  EXPECT_EQ(read_file(settings_file()), "{\n  \"gameInstallPath\": \"C:\\\\Games\"\n}");
  // Stored exactly as given: blanks kept, empty stays empty.
  ASSERT_TRUE(save_settings({.game_install_path = "  D:\\x "}).ok());
  EXPECT_EQ(load_settings()->game_install_path, "  D:\\x ");
  ASSERT_TRUE(save_settings({.game_install_path = ""}).ok());
  // An empty path is still written as a key, not left out.
  EXPECT_EQ(read_file(settings_file()), "{\n  \"gameInstallPath\": \"\"\n}");
  // Whole-file replacement through a temporary file leaves nothing else behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(data_home() / "Harrowmere"), fs::directory_iterator()), 1);
}

TEST_F(SettingsTest, OldKeyIsReadAndRewrittenUnderTheNewName) {
  write_file(settings_file(), R"({"gameExePath": "C:\\x"})");
  auto s = load_settings();
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_EQ(s->game_install_path, "C:\\x");
  ASSERT_TRUE(save_settings(*s).ok());
  // The file is written anew from the loaded record, so the old key is gone and not kept beside
  // the new one.
  EXPECT_EQ(read_file(settings_file()), "{\n  \"gameInstallPath\": \"C:\\\\x\"\n}");
}

TEST_F(SettingsTest, FileContents) {
  struct Case {
    std::string text;
    std::string expected;  // path on success, else the error text
    bool ok;
  };
  // Columns count from 1, and a wrong type is reported at the value's last character: in
  // {"gameInstallPath": null} the key fills columns 2 to 18 and null fills 21 to 24. The old key
  // counts as the same field, so using both names is a duplicate, reported where the second key
  // ends, at column 38. An array is read by position: its first element is the path, and a second
  // one is trailing text.
  const Case cases[] = {
      {"{}", "", true},
      {"[]", "", true},
      {R"(["D:\\g"])", "D:\\g", true},
      {" \t\r\n{\"gameInstallPath\": \"a\", \"other\": [1, {\"x\": null}]}\n ", "a", true},
      {"", "EOF while parsing a value at line 1 column 0", false},
      {"hello", "expected value at line 1 column 1", false},
      {R"({"gameInstallPath": null})", "invalid type: null, expected a string at line 1 column 24", false},
      {R"({"gameInstallPath": 5})", "invalid type: integer `5`, expected a string at line 1 column 21",
       false},
      {R"({"gameInstallPath": "a", "gameExePath": "b"})",
       "duplicate field `gameInstallPath` at line 1 column 38", false},
      {R"({"gameInstallPath": "a", "gameInstallPath": "b"})",
       "duplicate field `gameInstallPath` at line 1 column 42", false},
      {"{}\n}", "trailing characters at line 2 column 1", false},
      {R"(["a", "b"])", "trailing characters at line 1 column 7", false},
      {R"("C:\\x")", "invalid type: string \"C:\\x\", expected struct LauncherSettings at line 1 column 7",
       false},
  };
  for (const auto& c : cases) {
    write_file(settings_file(), c.text);
    auto s = load_settings();
    if (c.ok) {
      ASSERT_TRUE(s.ok()) << c.text << ": " << s.error();
      EXPECT_EQ(s->game_install_path, c.expected) << c.text;
    } else {
      ASSERT_FALSE(s.ok()) << c.text;
      EXPECT_EQ(s.error(), c.expected) << c.text;
      // A failed load leaves the file as it was.
      EXPECT_EQ(read_file(settings_file()), c.text);
    }
  }
}

TEST_F(SettingsTest, DownloadLimit) {
  struct Case {
    std::string text;
    std::optional<double> limit;  // on success
    std::string error;            // empty: loads
    std::string rewritten;        // what a save of the loaded record writes
  };
  // A whole number is written without a fraction, so 2.0 comes back as 2. A limit that was not set
  // is left out of the file, while an explicit null is refused on reading.
  const Case cases[] = {
      {R"({"gameInstallPath": "g", "downloadLimitMBps": 2})", 2.0, "",
       "{\n  \"gameInstallPath\": \"g\",\n  \"downloadLimitMBps\": 2\n}"},
      {R"({"downloadLimitMBps": 0.5})", 0.5, "",
       "{\n  \"gameInstallPath\": \"\",\n  \"downloadLimitMBps\": 0.5\n}"},
      {R"({"downloadLimitMBps": 2.0})", 2.0, "",
       "{\n  \"gameInstallPath\": \"\",\n  \"downloadLimitMBps\": 2\n}"},
      {R"({"gameInstallPath": "g"})", std::nullopt, "", "{\n  \"gameInstallPath\": \"g\"\n}"},
      {R"({"downloadLimitMBps": 0})",
       {},
       "invalid value: integer `0`, expected a positive download speed limit in MB/s at line 1 column 23",
       ""},
      {R"({"downloadLimitMBps": -1.5})",
       {},
       "invalid value: floating point `-1.5`, expected a positive download speed limit in MB/s at line 1 "
       "column 26",
       ""},
      {R"({"downloadLimitMBps": "2"})",
       {},
       "invalid type: string \"2\", expected a positive download speed limit in MB/s at line 1 column 25",
       ""},
      {R"({"downloadLimitMBps": null})",
       {},
       "invalid type: null, expected a positive download speed limit in MB/s at line 1 column 26",
       ""},
      {R"({"downloadLimitMBps": 1, "downloadLimitMBps": 2})",
       {},
       "duplicate field `downloadLimitMBps` at line 1 column 44",
       ""},
  };
  for (const auto& c : cases) {
    write_file(settings_file(), c.text);
    auto s = load_settings();
    // A text that is refused yields no record, so there is nothing to save and compare.
    if (!c.error.empty()) {
      ASSERT_FALSE(s.ok()) << c.text;
      EXPECT_EQ(s.error(), c.error) << c.text;
      continue;
    }
    ASSERT_TRUE(s.ok()) << c.text << ": " << s.error();
    EXPECT_EQ(s->download_limit_mbps, c.limit) << c.text;
    ASSERT_TRUE(save_settings(*s));
    EXPECT_EQ(read_file(settings_file()), c.rewritten) << c.text;
  }
  // MB is 1,000,000 bytes; beyond any link's speed is no limit.
  EXPECT_EQ(download_limit_bytes_per_second({.download_limit_mbps = 2.5}), 2'500'000u);
  // 1e-9 MB/s is a thousandth of a byte per second. The result is 1 and not 0, so a limit that is
  // set still lets data through.
  EXPECT_EQ(download_limit_bytes_per_second({.download_limit_mbps = 1e-9}), 1u);
  // Too large for a count of bytes, so it gives the same answer as a limit that was not set.
  EXPECT_EQ(download_limit_bytes_per_second({.download_limit_mbps = 1e300}), std::nullopt);
  EXPECT_EQ(download_limit_bytes_per_second({}), std::nullopt);
}

// A launcher that knows only the install path reads the file as it always
// did: any key it does not know is skipped.
TEST_F(SettingsTest, OlderLaunchersReadTheFileWithTheLimit) {
  const std::string text = write_settings_text({.game_install_path = "D:\\g", .download_limit_mbps = 1.5});
  auto v = json::parse(text);
  ASSERT_TRUE(v) << v.error();
  // What such a launcher knows: one optional field with its older name. The limit is not in this
  // table, so read_record has to pass over it without an error.
  constexpr json::Field kOlder[] = {{.name = "gameInstallPath", .required = false, .alias = "gameExePath"}};
  std::string path;
  // The callback takes whatever field it is given as the path. If it were also called for the
  // limit, read_string would meet a number and the read would fail.
  auto read = json::read_record(json::Source{text}, *v, "LauncherSettings", kOlder,
                                [&](std::size_t, const json::Value& f) -> Result<void> {
                                  auto p = json::read_string(json::Source{text}, f);
                                  if (!p) return p.take_error();
                                  path = *p;
                                  return {};
                                });
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(path, "D:\\g");
}

// The back end's own writers change their key and keep the others.
TEST_F(SettingsTest, UpdateKeepsWhatItDoesNotSet) {
  ASSERT_TRUE(save_settings({.game_install_path = "old", .download_limit_mbps = 3}));
  // The function changes the loaded record in place, so the limit of 3 is still in it when it is
  // saved.
  ASSERT_TRUE(update_settings([](LauncherSettings& s) { s.game_install_path = "new"; }));
  EXPECT_EQ(read_file(settings_file()), "{\n  \"gameInstallPath\": \"new\",\n  \"downloadLimitMBps\": 3\n}");
  // 3 MB/s times 1,000,000 bytes.
  EXPECT_EQ(saved_download_limit(), 3'000'000u);
  // A file that does not load is not replaced.
  write_file(settings_file(), "{");
  EXPECT_FALSE(update_settings([](LauncherSettings& s) { s.game_install_path = "x"; }));
  EXPECT_EQ(read_file(settings_file()), "{");
  EXPECT_EQ(saved_download_limit(), std::nullopt) << "a download is not refused over its speed";
}

TEST_F(SettingsTest, UnreadableFiles) {
  // The byte 0xff cannot occur in UTF-8. The message has no line or column, unlike the JSON
  // errors.
  write_file(settings_file(), "{\"gameInstallPath\": \"\xff\"}");
  EXPECT_EQ(load_settings().error(), "stream did not contain valid UTF-8");

  fs::remove(settings_file());
  // A folder in the file's place makes both reading and replacing fail, even for root, whom
  // permission bits would not stop. The wording varies by system, so only its presence is checked.
  fs::create_directories(settings_file());
  auto loaded = load_settings();
  ASSERT_FALSE(loaded.ok());
  EXPECT_FALSE(loaded.error().empty());
  auto saved = save_settings({.game_install_path = "x"});
  ASSERT_FALSE(saved.ok());
  EXPECT_FALSE(saved.error().empty());
}

TEST_F(SettingsTest, LeftoverTemporaryFilesGoAtTheNextSave) {
  const fs::path folder = data_home() / "Harrowmere";
  // The first number in a temporary file's name is the id of the process that made it. A file goes
  // once that process no longer runs; one with this process's own id stays, because another save
  // may still be using it.
  const std::string own = std::to_string(platform::current_process_id());
  // 4194305 is no process id: above Linux's largest, and odd (Windows' are multiples of 4).
  struct Case {
    std::string name;
    bool kept;
  } cases[] = {
      {"settings.json.tmp-4194305-0", false},  // a crashed launcher's
      {"settings.json.tmp-4194305-17", false},
      {"settings.json.tmp-" + own + "-9999", true},  // a save of this process in progress
      {"session.json.tmp-4194305-0", true},          // another file's: its own next save clears it
      {"settings.json.tmp-x", true},                 // not a name the launcher gives
      {"settings.json.bak", true},
#ifndef _WIN32
      {"settings.json.tmp-1-0", true},  // a running process's save in progress
#endif
  };
  // The files are all in place before a single save, so one clean-up decides about each name. On
  // Linux, process 1 is running as long as the system is, which makes its file one to keep.
  for (const auto& c : cases) write_file(folder / c.name, "{}");
  ASSERT_TRUE(save_settings({.game_install_path = "x"}).ok());
  for (const auto& c : cases) EXPECT_EQ(fs::exists(folder / c.name), c.kept) << c.name;
  EXPECT_EQ(load_settings()->game_install_path, "x");
}

TEST_F(SettingsTest, WebViewStorageIsPrivate) {
#ifdef _WIN32
  GTEST_SKIP() << "permission bits are POSIX's; on Windows the per-user folder is private";
#else
  auto made = webview_storage_folder();
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(*made, data_home() / "Harrowmere" / "webview");
  struct stat st {};
  ASSERT_EQ(::stat(made->c_str(), &st), 0);
  // The mask drops the file type that st_mode also holds and leaves the permission bits; 0700
  // gives access to the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // A folder an older build left open is closed.
  ASSERT_EQ(::chmod(made->c_str(), 0755), 0);
  ASSERT_TRUE(webview_storage_folder());
  ASSERT_EQ(::stat(made->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
#endif
}

TEST_F(SettingsTest, DataFolderIsPrivateWhateverTheUmask) {
#ifdef _WIN32
  GTEST_SKIP() << "permission bits are POSIX's; on Windows the per-user folder is private";
#else
  const fs::path folder = data_home() / "Harrowmere";
  // A umask of 0 takes no bits away, so a folder made with an open mode would stay open. The check
  // passes only if the launcher itself limits the mode.
  const mode_t old = ::umask(0);
  auto loaded = load_settings();
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // A folder an older build left open to everyone is closed.
  ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
  // Saving must close the folder as loading does, so this second half goes through save_settings.
  ASSERT_TRUE(save_settings(LauncherSettings{}));
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ::umask(old);
  ASSERT_TRUE(loaded) << loaded.error();
#endif
}

TEST_F(SettingsTest, DataFolderUnavailable) {
#ifdef _WIN32
  // GTEST_SKIP returns from the test, so the rest is compiled on Windows too but does not run
  // there.
  GTEST_SKIP() << "the known folder cannot be taken away from a Windows test";
#endif
  // HOME has to go as well, since the XDG default for this folder lies under it.
  set_env("XDG_DATA_HOME", std::nullopt);
  set_env("HOME", std::nullopt);
  EXPECT_EQ(load_settings().error(), "Could not resolve local app data directory");
  EXPECT_EQ(save_settings({}).error(), "Could not resolve local app data directory");
  // Relative locations are not trusted either.
  set_env("XDG_DATA_HOME", "relative/data");
  // A relative path would depend on the folder the launcher was started from, so it gets the same
  // error as no path.
  EXPECT_EQ(launcher_data_folder().error(), "Could not resolve local app data directory");
}

TEST_F(SettingsTest, DataFolderCannotBeCreated) {
#ifdef _WIN32
  GTEST_SKIP() << "blocking the real local application data folder would break the Wine prefix";
#endif
  test::block_folder(data_home());
  auto loaded = load_settings();
  ASSERT_FALSE(loaded.ok());
  // The blocked place is the parent of the launcher's own folder, so creating that folder fails
  // with ENOTDIR, and its text comes through unchanged.
  EXPECT_EQ(loaded.error(), "Not a directory");
  EXPECT_EQ(save_settings({}).error(), "Not a directory");
}

}  // namespace
}  // namespace hm
