// The Win32 platform layer against the real system (under Wine in CI).
#include <windows.h>

#include <chrono>
#include <thread>

#include "base/utf16.h"
#include "game/install-locations.h"
#include "platform/platform.h"
#include "state/settings.h"
#include "support.h"

namespace hm::test {
namespace {

using platform::env_var;

// Waits for the stand-in program's record line.
std::optional<json::Value> wait_for_record(const fs::path& file) {
  for (int i = 0; i < 500; ++i) {
    std::string text = read_file(file);
    if (!text.empty() && text.back() == '\n') {
      auto v = json::parse(text.substr(0, text.size() - 1));
      if (v) return std::move(*v);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return std::nullopt;
}

class Win32Platform : public Sandbox {};

// FormatMessageW's text for a Win32 code (Wine's words differ a little from
// Windows': "Access denied." for "Access is denied.").
std::string system_text(DWORD code) {
  return platform::error_text(std::error_code(static_cast<int>(code), std::system_category()));
}

TEST_F(Win32Platform, EnvironmentVariablesMustBeSetAndValidUnicode) {
  struct Case {
    const wchar_t* value;  // nullptr: unset
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {nullptr, std::nullopt},
      {L"", std::string()},
      {L"C:\\Program Files", std::string("C:\\Program Files")},
      {L"D:\\Spiele \u00fc\u00df", std::string("D:\\Spiele \xc3\xbc\xc3\x9f")},
      {L"\U0001F600", std::string("\xf0\x9f\x98\x80")},  // a surrogate pair
      {L"C:\\a\xD800", std::nullopt},                    // an unpaired high surrogate
      {L"\xDC00z", std::nullopt},                        // an unpaired low surrogate
  };
  for (const auto& c : cases) {
    ::SetEnvironmentVariableW(L"HM_TEST_VARIABLE", c.value);
    EXPECT_EQ(env_var("HM_TEST_VARIABLE"), c.expected);
  }
  ::SetEnvironmentVariableW(L"HM_TEST_VARIABLE", nullptr);
  // Long values take more than the first buffer.
  std::wstring long_value(5000, L'x');
  ::SetEnvironmentVariableW(L"HM_TEST_VARIABLE", long_value.c_str());
  EXPECT_EQ(env_var("HM_TEST_VARIABLE"), std::string(5000, 'x'));
  ::SetEnvironmentVariableW(L"HM_TEST_VARIABLE", nullptr);
  // Names compare without regard to case, as Windows does.
  ScopedEnv mixed("Hm_Test_Mixed", "v");
  EXPECT_EQ(env_var("HM_TEST_MIXED"), "v");
}

TEST_F(Win32Platform, PathTextIsLossyUtf8WithNativeSeparators) {
  EXPECT_EQ(platform::path_to_text(fs::path(L"C:\\Spiele\\\u00e9t\u00e9")), "C:\\Spiele\\\xc3\xa9t\xc3\xa9");
  EXPECT_EQ(platform::path_to_text(fs::path(L"C:\\bad\xD800name")), "C:\\bad\xef\xbf\xbdname");
  EXPECT_EQ(platform::path_to_text(fs::path(L"C:\\x") / L"y"), "C:\\x\\y");
  EXPECT_EQ(platform::path_from_text("C:\\Spiele\\\xc3\xa9t\xc3\xa9").native(), L"C:\\Spiele\\\u00e9t\u00e9");

  // A real file with a non-ASCII name is found through the converted path.
  fs::path file = root / L"\u00e9t\u00e9 \u6e38\u620f.txt";
  write_file(file, "x");
  EXPECT_TRUE(fs::exists(platform::path_from_text(platform::path_to_text(file))));
}

TEST(Utf16, MalformedTextBecomesReplacementCharacters) {
  struct Case {
    std::string utf8;
    std::u16string utf16;
  };
  const Case from_utf8[] = {
      {"a\xff"
       "b",
       u"a\uFFFDb"},
      {"\xe2\x82", u"\uFFFD"},                  // cut short
      {"\xed\xa0\x80", u"\uFFFD\uFFFD\uFFFD"},  // an encoded surrogate
      {"\xf0\x9f\x98\x80", u"\U0001F600"},      // needs a surrogate pair
  };
  for (const auto& c : from_utf8) EXPECT_EQ(utf16::from_utf8(c.utf8), c.utf16) << c.utf8;
  EXPECT_EQ(utf16::to_utf8_lossy(u"a\xD800"
                                 u"b\xDC00"),
            "a\xef\xbf\xbd"
            "b\xef\xbf\xbd");
  EXPECT_FALSE(utf16::to_utf8(u"\xDBFF"));
  EXPECT_EQ(utf16::to_utf8(u"\U0001F600"), "\xf0\x9f\x98\x80");
}

TEST_F(Win32Platform, ErrorTextIsTheSystemsMessage) {
  std::string text = platform::error_text(std::error_code(ERROR_FILE_NOT_FOUND, std::system_category()));
  EXPECT_FALSE(text.empty());
  EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
  EXPECT_NE(text.back(), ' ') << text;
  // Errors in the C library's terms get the system's wording too.
  EXPECT_EQ(platform::error_text(std::make_error_code(std::errc::not_a_directory)),
            system_text(ERROR_DIRECTORY));
}

TEST_F(Win32Platform, LocalAppDataIsTheUsersLocalAppDataFolder) {
  auto folder = platform::local_app_data();
  ASSERT_TRUE(folder);
  EXPECT_TRUE(folder->is_absolute());
  EXPECT_TRUE(fs::is_directory(*folder));
  // The profile's AppData\Local, not some other existing folder.
  EXPECT_EQ(folder->filename(), "Local") << folder->string();
  EXPECT_EQ(folder->parent_path().filename(), "AppData") << folder->string();
  // The known folder, not what the environment says.
  set_env("LOCALAPPDATA", platform::path_to_text(root));
  EXPECT_EQ(platform::local_app_data(), folder);
}

TEST_F(Win32Platform, CurrentExeIsThisTestProgram) {
  auto exe = platform::current_exe();
  ASSERT_TRUE(exe) << exe.error();
  EXPECT_EQ(exe->filename(), "hm-windows-tests.exe");
  EXPECT_TRUE(fs::exists(*exe));
}

TEST_F(Win32Platform, ReplaceFileOverwritesTheTarget) {
  write_file(root / "new", "new");
  write_file(root / "target", "old");
  EXPECT_FALSE(platform::replace_file(root / "new", root / "target"));
  EXPECT_EQ(read_file(root / "target"), "new");
  EXPECT_FALSE(fs::exists(root / "new"));
  auto ec = platform::replace_file(root / "missing", root / "target");
  EXPECT_TRUE(ec);
  EXPECT_EQ(read_file(root / "target"), "new");
}

// Another program reading settings.json while the launcher saves it.
class Reader {
 public:
  Reader(const fs::path& file, DWORD share)
      : h_(::CreateFileW(file.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, 0, nullptr)) {}
  ~Reader() { close(); }
  bool open() const { return h_ != INVALID_HANDLE_VALUE; }
  void close() {
    if (open()) ::CloseHandle(h_);
    h_ = INVALID_HANDLE_VALUE;
  }

 private:
  HANDLE h_;
};

TEST_F(Win32Platform, SavingWhileAReaderHoldsTheFile) {
  const fs::path file = data_folder() / "settings.json";
  struct Case {
    const char* what;
    int holds_for_ms;  // then it lets go; -1: held until the save is over
    bool saved;
  } cases[] = {
      {"a reader that lets go within the second", 300, true},
      {"a reader that holds on", -1, false},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(save_settings({.game_install_path = "old"}));
    Reader reader(file, FILE_SHARE_READ | FILE_SHARE_WRITE);
    ASSERT_TRUE(reader.open()) << c.what;
    std::thread release;
    if (c.holds_for_ms >= 0) {
      release = std::thread([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(c.holds_for_ms));
        reader.close();
      });
    }
    auto saved = save_settings({.game_install_path = "new"});
    if (release.joinable()) release.join();
    reader.close();
    EXPECT_EQ(saved.ok(), c.saved) << c.what << ": " << (saved ? "" : saved.error());
    if (!c.saved) {
      EXPECT_EQ(saved.error(), system_text(ERROR_ACCESS_DENIED)) << c.what;
    }
    EXPECT_EQ(load_settings()->game_install_path, c.saved ? "new" : "old") << c.what;
    // Whatever happened, no temporary file stays behind.
    for (const auto& e : fs::directory_iterator(data_folder())) {
      EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << c.what << ": " << e.path();
    }
  }
}

TEST_F(Win32Platform, TheLaunchersReadsShareDeletion) {
  // Someone holds the file with delete access: only an opener that shares
  // deletion gets in (so the launcher's reads never stand in the way of one).
  const fs::path file = root / "settings.json";
  write_file(file, "{}");
  HANDLE holder = ::CreateFileW(file.c_str(), GENERIC_READ | DELETE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  auto text = platform::read_file(file);
  ::CloseHandle(holder);
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text, "{}");
}

TEST_F(Win32Platform, FileSystemFailuresSpeakTheSystemsLanguage) {
  write_file(root / "a file", "x");
  fs::create_directories(root / "a folder");
  const std::string blocked = platform::path_to_text(root / "a file" / "session.json");
  const std::string folder = platform::path_to_text(root / "a folder");
  struct Case {
    std::vector<std::string> call;
    std::string error;
  } cases[] = {
      // The target's parent folder is a file.
      {{"--dialog", blocked, "save_session_file_for_editor",
        R"({"session": {"authToken": "t", "uid": "u", "issuedAt": 1}})"},
       system_text(ERROR_DIRECTORY)},
      // The target is a folder.
      {{"--dialog", folder, "save_session_file_for_editor",
        R"({"session": {"authToken": "t", "uid": "u", "issuedAt": 1}})"},
       system_text(ERROR_ACCESS_DENIED)},
  };
  for (const auto& c : cases) {
    auto run = run_cli(c.call);
    EXPECT_EQ(run.error().value_or("<none>"), c.error) << c.call[2] << ": " << run.out << run.err;
  }
  // settings.json standing as a folder: reading and saving both fail with the system's text.
  fs::create_directories(data_folder() / "settings.json");
  EXPECT_EQ(run_cli({"load_settings"}).error().value_or("<none>"), system_text(ERROR_ACCESS_DENIED));
  EXPECT_EQ(run_cli({"save_settings", R"({"settings": {}})"}).error().value_or("<none>"),
            system_text(ERROR_ACCESS_DENIED));
  fs::remove(data_folder() / "settings.json");
  // Errors that arrive as C runtime numbers are shown in the system's words too.
  EXPECT_EQ(platform::error_text(std::make_error_code(std::errc::permission_denied)),
            system_text(ERROR_ACCESS_DENIED));
  EXPECT_EQ(platform::error_text(std::make_error_code(std::errc::no_such_file_or_directory)),
            system_text(ERROR_FILE_NOT_FOUND));
  // And those are not the C runtime's words.
  EXPECT_NE(system_text(ERROR_ACCESS_DENIED), std::generic_category().message(EACCES));
}

TEST_F(Win32Platform, PathsBeyondTwoHundredSixtyCharactersWork) {
  fs::path deep = root;
  for (int i = 0; i < 6; ++i) deep /= std::string(50, static_cast<char>('a' + i));
  const fs::path file = deep / "settings.json";
  ASSERT_GT(file.native().size(), 300u);
  EXPECT_TRUE(platform::create_folders(deep));
  EXPECT_FALSE(platform::write_new_file(deep / "new", "bytes", false));
  EXPECT_FALSE(platform::replace_file(deep / "new", file));
  auto text = platform::read_file(file);
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text, "bytes");
  auto names = platform::list_folder(deep);
  ASSERT_TRUE(names) << names.error();
  EXPECT_EQ(*names, std::vector<fs::path>{"settings.json"});
  const auto status = platform::file_status(file);
  EXPECT_EQ(status.kind, platform::FileKind::File);
  EXPECT_EQ(status.size, 5u);
  EXPECT_EQ(platform::file_status(deep).kind, platform::FileKind::Folder);
  EXPECT_EQ(platform::file_status(deep / "missing").kind, platform::FileKind::None);
  EXPECT_FALSE(platform::remove_file(file));
  EXPECT_TRUE(platform::list_folder(deep)->empty());
}

TEST_F(Win32Platform, StartedProcessGetsArgumentsFolderAndOneAddedVariable) {
  const fs::path program = root / "bin" / "Game Folder" / "game.exe";
  fs::create_directories(program.parent_path());
  fs::copy_file(HM_FAKE_PROGRAM, program);
  const fs::path record = root / "record.json";
  const fs::path cwd = root / L"Arbeits Ordner \u00e9";
  fs::create_directories(cwd);
  set_env("HM_RECORD_FILE", platform::path_to_text(record));
  // A same-named variable of ours (in other case) is replaced, not doubled.
  set_env("harrowmere_session", "stale");

  const std::vector<std::string> args = {"-Uid=abc",         "",           "two words",
                                         "quote\"inside",    "trailing\\", "C:\\dir with space\\",
                                         "\xc3\xa9t\xc3\xa9"};
  auto started =
      platform::start_process({.program = program,
                               .args = args,
                               .working_dir = cwd,
                               .extra_env = std::pair{std::string("HARROWMERE_SESSION"), "C:\\s.json"},
                               .no_window = true});
  ASSERT_TRUE(started) << started.error();
  auto line = wait_for_record(record);
  ASSERT_TRUE(line) << "the program left no record";
  std::vector<std::string> got;
  for (const auto& a : line->find("args")->items()) got.push_back(a.as_string());
  EXPECT_EQ(got, args);
  EXPECT_EQ(line->find("cwd")->as_string(), platform::path_to_text(cwd));
  EXPECT_EQ(line->find("session")->as_string(), "C:\\s.json");
}

TEST_F(Win32Platform, BareProgramNamesAreLookedUpOnPath) {
  const fs::path bin = root / "tools";
  fs::create_directories(bin);
  fs::copy_file(HM_FAKE_PROGRAM, bin / "fake-tool.exe");
  const fs::path record = root / "record.json";
  set_env("HM_RECORD_FILE", platform::path_to_text(record));
  set_env("PATH", platform::path_to_text(root / "empty") + ";" + platform::path_to_text(bin));

  auto started = platform::start_process({.program = "fake-tool", .args = {"x"}});
  ASSERT_TRUE(started) << started.error();
  auto line = wait_for_record(record);
  ASSERT_TRUE(line);
  EXPECT_EQ(line->find("session")->is_null(), true);

  auto missing = platform::start_process({.program = "no-such-tool", .args = {}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            platform::error_text(std::error_code(ERROR_FILE_NOT_FOUND, std::system_category())));
}

TEST_F(Win32Platform, MissingProgramFailsWithTheSystemsText) {
  auto started = platform::start_process({.program = root / "nothing.exe", .args = {}});
  ASSERT_FALSE(started);
  EXPECT_FALSE(started.error().empty());
}

}  // namespace
}  // namespace hm::test
