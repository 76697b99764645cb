/*
 * Checks how a session payload becomes JSON on disk, how parsed JSON becomes a payload again, and
 * who may open the written file. write_session_file chooses a place under the user's data folder,
 * while write_session_payload takes the target from its caller; read_session_payload works on an
 * already parsed value and touches no file. The expected location is built here, separately from
 * the code under test. File access is checked through mode bits on POSIX and through access lists
 * on Windows.
 */
#include "state/session-files.h"

#include <sys/stat.h>
#ifdef _WIN32
#include <windows.h>
#endif

#include <cerrno>
#include <system_error>

#include "platform/platform.h"
#include "support.h"

namespace hm {
namespace {

using test::read_file;
#ifdef _WIN32
using test::access_list;
using test::keeps_security_descriptors;
using test::own_user_sid;
#endif
namespace fs = std::filesystem;

// Leaves raid_id, server_ip and server_port unset, so files written from it must lack those keys.
GameSessionPayload payload(std::string token = "tok") {
  return {
      .auth_token = std::move(token), .uid = "u1", .email = "ann@example.com", .issued_at = 1700000000123};
}

class SessionFilesTest : public test::Sandbox {
 protected:
  fs::path session_file() { return data_home() / "Harrowmere" / "session.json"; }
};

TEST_F(SessionFilesTest, WritesKeysInOrderAndLeavesOutAbsentOnes) {
  auto written = write_session_file(payload());
  ASSERT_TRUE(written.ok()) << written.error();
  EXPECT_EQ(written->as_string(), session_file().string());
  EXPECT_EQ(read_file(session_file()),
            "{\n  \"authToken\": \"tok\",\n  \"uid\": \"u1\",\n  \"email\": \"ann@example.com\",\n"
            "  \"issuedAt\": 1700000000123\n}");

  // Here email is the absent one, and its key drops out between uid and raidId. raid_id is set but
  // empty, which differs from absent: its key is written with an empty string. The token is a t, a
  // double quote and a backslash, so both special characters need escaping.
  GameSessionPayload full{.auth_token = "t\"\\",
                          .uid = "u",
                          .raid_id = "",
                          .server_ip = "10.0.0.1",
                          .server_port = 65535,
                          .issued_at = -5};
  ASSERT_TRUE(write_session_file(full).ok());
  EXPECT_EQ(read_file(session_file()),
            "{\n  \"authToken\": \"t\\\"\\\\\",\n  \"uid\": \"u\",\n  \"raidId\": \"\",\n"
            "  \"serverIp\": \"10.0.0.1\",\n  \"serverPort\": 65535,\n  \"issuedAt\": -5\n}");
}

TEST_F(SessionFilesTest, SecondWriteReplacesTheFirstAndStaysPrivate) {
  ASSERT_TRUE(write_session_file(payload("first")).ok());
  ASSERT_TRUE(write_session_file(payload("second")).ok());
  const std::string text = read_file(session_file());
  EXPECT_EQ(text.find("first"), std::string::npos);
  EXPECT_NE(text.find("\"second\""), std::string::npos);
#ifndef _WIN32
  // Owner-only permissions are POSIX's; on Windows the per-user folder is private.
  struct stat st {};
  // Checked after the second write, since a replacement can bring a new file with a mode of its
  // own.
  ASSERT_EQ(::stat(session_file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
#endif
}

TEST_F(SessionFilesTest, ReaderRules) {
  struct Case {
    std::string json;
    std::string error;  // empty: accepted
  };
  // With authToken and uid both missing, the error names only authToken. A null is refused for a
  // required string but accepted for the optional email, and an unknown key such as x is ignored.
  // The port must fit 0 to 65535, so 70000 and -1 fail while both ends pass; issuedAt goes down to
  // the smallest 64-bit integer.
  const Case cases[] = {
      {R"({"uid": "u", "issuedAt": 1})", "missing field `authToken`"},
      {R"({"issuedAt": 1})", "missing field `authToken`"},
      {R"({"authToken": "t", "uid": "u"})", "missing field `issuedAt`"},
      {R"({"authToken": "t", "uid": "u", "issuedAt": "123"})", "invalid type: string \"123\", expected i64"},
      {R"({"authToken": "t", "uid": "u", "issuedAt": 1.5})",
       "invalid type: floating point `1.5`, expected i64"},
      {R"({"authToken": "t", "uid": "u", "issuedAt": 1, "serverPort": 70000})",
       "invalid value: integer `70000`, expected u16"},
      {R"({"authToken": "t", "uid": "u", "issuedAt": 1, "serverPort": -1})",
       "invalid value: integer `-1`, expected u16"},
      {R"({"authToken": "t", "uid": "u", "uid": "v", "issuedAt": 1})", "duplicate field `uid`"},
      {R"({"authToken": null, "uid": "u", "issuedAt": 1})", "invalid type: null, expected a string"},
      {R"(["t", "u", 1])", "invalid type: sequence, expected struct GameSessionPayload"},
      {R"({"authToken": "t", "uid": "u", "issuedAt": 1, "serverPort": 0, "email": null, "x": [1]})", ""},
      {R"({"authToken": "t", "uid": "u", "issuedAt": -9223372036854775808, "serverPort": 65535})", ""},
  };
  for (const auto& c : cases) {
    // Every row must parse, even the one with uid twice, so the errors come from
    // read_session_payload and not from the parser. The source passed along is empty, and the
    // expected texts name no line or column.
    auto v = json::parse(c.json);
    ASSERT_TRUE(v.ok()) << c.json;
    auto p = read_session_payload(json::Source{}, *v);
    if (c.error.empty()) {
      EXPECT_TRUE(p.ok()) << c.json << ": " << p.error();
    } else {
      ASSERT_FALSE(p.ok()) << c.json;
      EXPECT_EQ(p.error(), c.error) << c.json;
    }
  }
}

TEST_F(SessionFilesTest, DataFolderUnavailable) {
#ifdef _WIN32
  GTEST_SKIP() << "the known folder cannot be taken away from a Windows test";
#endif
  // Both variables have to go, because HOME is the usual fallback when XDG_DATA_HOME is unset.
  set_env("XDG_DATA_HOME", std::nullopt);
  set_env("HOME", std::nullopt);
  EXPECT_EQ(write_session_file(payload()).error(), "Could not resolve local app data directory");
}

TEST_F(SessionFilesTest, OwnerOnlyFromTheFirstByte) {
#ifdef _WIN32
  GTEST_SKIP() << "permission bits are POSIX's; on Windows the per-user folder is private";
#else
  // With no umask to narrow it, the mode the file is created with is what it keeps.
  const mode_t old = ::umask(0);
  // Under a umask of 077 a requested 0644 would also end up as 0600, and the two rows could not be
  // told apart.
  struct Case {
    bool owner_only;
    mode_t mode;
  } cases[] = {{true, 0600}, {false, 0644}};
  for (const auto& c : cases) {
    // The flag becomes 1 or 0, giving new-1 and new-0. Each row needs its own path, as
    // write_new_file refuses one that exists.
    const fs::path p = root / ("new-" + std::to_string(c.owner_only));
    // The result is an error code, so false means success.
    EXPECT_FALSE(platform::write_new_file(p, "secret", c.owner_only));
    struct stat st {};
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, c.mode) << c.owner_only;
    // Never an existing file: one could have been opened by someone else before.
    EXPECT_EQ(platform::write_new_file(p, "other", c.owner_only), std::errc::file_exists);
    EXPECT_EQ(read_file(p), "secret");
  }
  ::umask(old);
#endif
}

// The copy for the editor goes wherever the player picks, where the folder's
// own entries may let everyone in: its descriptor is its own.
TEST_F(SessionFilesTest, EditorCopyLetsInOnlyTheUserSystemAndAdministrators) {
#ifndef _WIN32
  GTEST_SKIP() << "access lists are Windows'; on POSIX the copy is 0600 (OwnerOnlyFromTheFirstByte)";
#else
  if (!keeps_security_descriptors(root / "probe"))
    GTEST_SKIP() << "this system keeps no file security descriptors";

  // The test does not create the folder "picked"; the write has to succeed without it.
  const fs::path target = root / "picked" / "session.json";
  auto written = write_session_payload(payload(), target);
  ASSERT_TRUE(written) << written.error();
  const std::string text = access_list(target);
  const std::string user = own_user_sid();
  ASSERT_FALSE(user.empty());
  // Protected, and exactly three entries: nothing inherited from the folder.
  EXPECT_TRUE(text.starts_with("D:P")) << text;
  // Each entry reads type;flags;rights;object;inherited object;account. This one allows (A) full
  // file access (FA) to the system account (SY); BA stands for the built-in administrators. The
  // empty flags field also rules out an inherited entry, which would show ID there.
  EXPECT_NE(text.find("(A;;FA;;;SY)"), std::string::npos) << text;
  EXPECT_NE(text.find("(A;;FA;;;BA)"), std::string::npos) << text;
  EXPECT_NE(text.find("(A;;FA;;;" + user + ")"), std::string::npos) << text;
  std::size_t entries = 0;
  // Every entry opens with one parenthesis, so counting them counts entries. Searching from at + 1
  // steps past the one just found; otherwise the loop would not end.
  for (std::size_t at = text.find('('); at != std::string::npos; at = text.find('(', at + 1)) ++entries;
  EXPECT_EQ(entries, 3u) << text;
#endif
}

// The system's own text for a failure: the C library's on POSIX; on Windows
// FormatMessageW's for the Win32 code (never the C runtime's words).
#ifdef _WIN32
std::string system_text(int, int win32_code) {
  return platform::error_text(std::error_code(win32_code, std::system_category()));
}
#else
std::string system_text(int errno_value, int) { return std::generic_category().message(errno_value); }
#endif

TEST_F(SessionFilesTest, TargetProblemsGiveTheSystemText) {
  constexpr int kDirectoryNameInvalid = 267, kAccessDenied = 5;  // ERROR_DIRECTORY, ERROR_ACCESS_DENIED
  // Parent folder cannot be created.
  test::block_folder(root / "blocked");
  auto r = write_session_payload(payload(), root / "blocked" / "sub" / "s.json");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), system_text(ENOTDIR, kDirectoryNameInvalid));
  // The target is a folder.
  fs::create_directories(root / "dir.json");
  r = write_session_payload(payload(), root / "dir.json");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), system_text(EISDIR, kAccessDenied));
#ifdef _WIN32
  // The C runtime turns Win32 error 5 into EACCES, so its message is the likely wrong text here.
  EXPECT_NE(r.error(), std::generic_category().message(EACCES)) << "the C runtime's words";
#endif
}

}  // namespace
}  // namespace hm
