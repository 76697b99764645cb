// install_game in-process against real servers: manifest failures, the root
// checks, downloads that fail part-way, checksums, confinement, completion.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>

#include <functional>
#include <future>
#include <thread>

#include "install-support.h"
#include "platform/platform.h"
#include "state/settings.h"

namespace hm::test {
namespace {

using namespace std::chrono_literals;

// Files this process writes stop growing at `bytes` (RLIMIT_FSIZE): a write
// beyond fails with EFBIG instead of raising SIGXFSZ.
class ScopedFileSizeLimit {
 public:
  // Lowers the soft limit only and leaves the hard limit as it was, so the destructor can raise it
  // again without special rights. The limit holds for the whole process, other threads included,
  // so the object should live no longer than the writes it is meant for.
  explicit ScopedFileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    // Ignoring the signal comes before lowering the limit: its default action ends the process, so
    // with the other order an oversized write in between would kill the test run.
    old_handler_ = ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  // Undoes the constructor in reverse: the old limit is back before SIGXFSZ regains its earlier
  // handler.
  ~ScopedFileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    ::signal(SIGXFSZ, old_handler_);
  }
  // A copy would restore the saved limit and handler a second time, possibly while another limit
  // is still meant to hold.
  ScopedFileSizeLimit(const ScopedFileSizeLimit&) = delete;
  ScopedFileSizeLimit& operator=(const ScopedFileSizeLimit&) = delete;

 private:
  // The limit found at construction. The new limit starts as a copy of it, which carries the hard
  // limit over unchanged.
  rlimit saved_{};
  void (*old_handler_)(int) = nullptr;
};

// True for a regular file only; a missing path, a folder or a lookup error gives false and throws
// nothing. Tests that put a folder where the record goes need this, since fs::exists would be true
// for that folder.
bool probe_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

// Tests here work in one pattern: publish a manifest, run an install, then compare the error text,
// the emitted events and the files on disk. What `app` recorded stays until forget_events(), so a
// test with several installs clears it before counting events.
class InstallGameTest : public InstallTest {
 protected:
  // The record lives in the default root even when the game goes to user_root(), so tests of
  // installs elsewhere look here too.
  fs::path record_file() const { return default_install_root() / ".install-record.json"; }
  fs::path settings_file() const { return data_home() / "Harrowmere" / "settings.json"; }

  // A manifest served by the fault server, its entries pointing at its routes.
  // Each entry declares the size the route declares (1000 for routes without
  // one) and, unless `digests` says otherwise, the digest of that many bytes
  // of the server's pattern: the plain-http server may serve only checked files.
  std::string fault_manifest(const std::vector<std::pair<std::string, std::string>>& path_and_route,
                             const std::vector<std::string>& digests = {}) {
    json::Value files = json::Value::array();
    // The size comes from the route itself: stoull stops at the first non-digit, so
    // "/cut/100000/30000" declares 100000 although the server sends only 30000. Routes such as
    // "/status/404" and absolute URLs match no prefix and keep 1000.
    for (std::size_t i = 0; i < path_and_route.size(); ++i) {
      const std::string& route = path_and_route[i].second;
      std::uint64_t size = 1000;
      for (const char* sized : {"/bytes/", "/cut/", "/trickle/", "/nolength/"}) {
        if (route.starts_with(sized)) size = std::stoull(route.substr(std::string_view(sized).size()));
      }
      json::Value e = json::Value::object();
      e.set("path", json::Value(path_and_route[i].first));
      e.set("url", json::Value(route));
      e.set("size", json::Value(size));
      // `digests` may be shorter than the list; entries past its end get the digest of the
      // pattern.
      e.set("sha256", json::Value(i < digests.size() ? digests[i] : sha256_hex(fault_pattern(size))));
      files.push(std::move(e));
    }
    json::Value m = json::Value::object();
    m.set("version", json::Value("2.0"));
    // The executable is named but gets no entry of its own. Unless a caller lists it, an install
    // whose files all arrive still fails at the executable check, which the rerun test below
    // relies on.
    m.set("executable", json::Value(kExePath));
    m.set("files", std::move(files));
    publish_text(json::write_pretty(m));
    return faults().base();
  }

  // Publishes nothing itself: fault_manifest() has to run first, or the install reads whatever
  // manifest was published last.
  Result<json::Value> install_from_faults(std::optional<fs::path> install_root = std::nullopt,
                                          InstallDeadlines deadlines = {}) {
    auto a = args(faults().base(), std::move(install_root));
    a.manifest_url = faults().base() + "/manifest/manifest.json";
    return install_game(app, a, deadlines);
  }

  // For installs that end at the manifest: one event, with all counters still zero. The ASSERT
  // leaves this helper and not the calling test, but it keeps progress()[0] from being read when
  // there are no events.
  void expect_only_preparing() {
    ASSERT_EQ(progress().size(), 1u);
    EXPECT_EQ(json::write_compact(progress()[0]),
              R"({"phase":"preparing","message":"Fetching game manifest…","downloadedBytes":0,)"
              R"("totalBytes":0,"fileIndex":0,"fileCount":0})");
  }
};

// Covers the ways a manifest can fail, from bad content through HTTP status and redirects to
// transport errors. Each has to end with the first event alone and with no folder made under
// Program Files.
TEST_F(InstallGameTest, ManifestFailuresTouchNoFolder) {
  const std::string good_entry = R"({"path":"a.pak","url":"/game/a.pak","size":1})";
  auto with_files = [](const std::string& files) {
    return R"({"version":"1","executable":"x.exe","files":[)" + files + "]}";
  };
  struct Case {
    std::string manifest_text;  // published at the usual place
    std::string route;          // manifest URL path on the fault server
    std::string error;          // expected text, or its start when it ends in "…"
  };
  const std::string base = faults().base();
  // Positions and counts in the texts follow from the input. For the missing `size`, the wrapper
  // up to "[" takes 45 characters and the entry 23, so column 68 is the entry's closing brace. For
  // "/cut/5000/100", 5000 declared less 100 sent leaves 4900 bytes.
  const std::vector<Case> cases = {
      {with_files(""), "/manifest/manifest.json", "Game manifest has no files to download."},
      {with_files(R"({"path":"a","url":"/a"})"), "/manifest/manifest.json",
       "Invalid game manifest: missing field `size` at line 1 column 68"},
      {with_files(R"({"path":"a","url":"/a","size":"1"})"), "/manifest/manifest.json",
       "Invalid game manifest: invalid type: string \"1\", expected u64…"},
      {"\xEF\xBB\xBF" + with_files(good_entry), "/manifest/manifest.json", "Invalid game manifest: …"},
      {with_files(good_entry) + "\n,", "/manifest/manifest.json", "Invalid game manifest: …"},
      {with_files(good_entry), "/status/404",
       "Game manifest request failed: HTTP status client error (404 Not Found) for url (" + base +
           "/status/404)"},
      {with_files(good_entry), "/status/503",
       "Game manifest request failed: HTTP status server error (503 Service Unavailable) for url (" + base +
           "/status/503)"},
      {with_files(good_entry), "/redirect/11/m",
       "Failed to fetch game manifest: Maximum (10) redirects followed"},
      {with_files(good_entry), "/cut/5000/100", "Invalid game manifest: transfer closed with 4900 bytes…"},
      {with_files(good_entry), "/slow-head/3000", "Failed to fetch game manifest: Operation timed out…"},
  };
  for (const auto& c : cases) {
    // Without this the events of earlier cases would add up and expect_only_preparing() would see
    // more than one.
    app.forget_events();
    publish_text(c.manifest_text);
    auto a = args(base);
    a.manifest_url = base + c.route;
    // One-second deadlines let the slow-head case run into its timeout while the other cases
    // answer well within them.
    auto r = install_game(app, a, {1s, 1s});
    ASSERT_FALSE(r) << c.route;
    if (c.error.ends_with("…")) {
      // "…" is three bytes in UTF-8, so cutting three bytes leaves the fixed start of the message.
      // What follows it is wording of the parser or of the transfer library.
      EXPECT_TRUE(r.error().starts_with(c.error.substr(0, c.error.size() - 3))) << r.error();
    } else {
      EXPECT_EQ(r.error(), c.error);
    }
    expect_only_preparing();
    EXPECT_FALSE(fs::exists(program_files() / "Harrowmere")) << c.route;
  }
  // Nothing listens on a port just found free.
  auto a = args("http://127.0.0.1:" + std::to_string(free_port()));
  auto r = install_game(app, a);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Failed to fetch game manifest: Failed to connect to 127.0.0.1 port"))
      << r.error();
}

// Fixes the order of the first steps: manifest, then the root, then files. A root that can't be
// used therefore costs one request and no game data.
TEST_F(InstallGameTest, InstallRootChecksComeAfterTheManifestAndBeforeAnyDownload) {
  publish({served("a.pak", "aaa"), game_exe()}, kExePath);
  // Makes the default root unusable before the install starts; the manifest itself is valid, so
  // the root is the one thing left to object to.
  block_folder(default_install_root());
  auto blocked = install(nginx().http_base());
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error(),
            "Cannot write to game install folder:\n  " + platform::path_to_text(default_install_root()) +
                "\n\nTry again and allow administrator access, or choose the user-folder option.");
  EXPECT_EQ(progress().size(), 1u);
  // Counted before the second install below, whose own requests could otherwise raise the number.
  EXPECT_EQ(nginx().settled_access_log().size(), 1u) << "only the manifest was fetched";

  // With the variable gone the default root can't be worked out at all, which gives a different
  // error from a root that exists but can't be written.
  set_env("ProgramFiles", std::nullopt);
  auto unresolved = install(nginx().http_base());
  ASSERT_FALSE(unresolved);
  EXPECT_EQ(unresolved.error(), "Could not resolve Program Files directory");
}

// Shows which `sha256` values are compared and how. Upper-case hex matches the same digest, while
// "0", sixty-four zeros and null install without a match; anything else has to equal the digest of
// the received bytes.
TEST_F(InstallGameTest, ChecksumRuleDecidesPerFile) {
  auto upper = served("b.pak", pattern(5000, 2));
  // as_string() gives a const reference into `upper`, which is itself not const, so its text may
  // be changed in place. Digits stay as they are and only a to f change.
  for (auto& c : const_cast<std::string&>(upper.sha256.as_string())) c = static_cast<char>(std::toupper(c));
  auto zero = served("c.pak", "c");
  zero.sha256 = json::Value("0");
  auto zeros = served("d.pak", "d");
  zeros.sha256 = json::Value(std::string(64, '0'));
  auto none = served("e.pak", "e");
  none.sha256 = json::Value();
  publish({game_exe(), upper, zero, zeros, none}, kExePath);
  // Three of these entries carry no digest to check, so they come over https; plain http is for
  // checked files.
  auto ok = install(nginx().https_base());
  ASSERT_TRUE(ok) << ok.error();

  auto spaced = served("f.pak", "f");
  const std::string digest = spaced.sha256.as_string();
  // Apart from letter case the text is compared as it stands: a trailing space is not trimmed and
  // makes a correct digest fail. The message repeats the manifest's text, hence the space before
  // its comma.
  spaced.sha256 = json::Value(digest + " ");
  publish({game_exe(), spaced}, kExePath);
  auto bad = install(nginx().http_base(), user_root());
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "Checksum mismatch for f.pak (expected " + digest + " , got " + digest + ")");
  EXPECT_EQ(read_file(user_root() / "f.pak"), "f") << "the complete but rejected file stays";
}

// Bytes damaged on the way (the manifest's digest is of the real file): the
// mismatch names both digests, and the install claims nothing: no record, the
// settings as they were, no "complete".
TEST_F(InstallGameTest, DamagedBytesStopTheInstallWithoutClaimingIt) {
  const std::string before = "{\n  \"gameInstallPath\": \"/elsewhere\"\n}";
  // Written before the install and compared byte for byte afterwards, so even a rewrite with the
  // same values but other spacing would show.
  write_file(settings_file(), before);
  const ServedFile good = served("a.pak", pattern(3000, 3));
  ServedFile damaged = served("b.pak", pattern(5000, 4));
  // Taken before the bytes are changed, so it is the digest the manifest will still carry.
  const std::string expected = damaged.sha256.as_string();
  // Flips one bit and keeps the length at 5000, so a size check can't notice the damage; only the
  // digest can.
  damaged.bytes[2500] = static_cast<char>(damaged.bytes[2500] ^ 0x20);
  publish({good, damaged, game_exe()}, kExePath);
  auto r = install(nginx().http_base());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "Checksum mismatch for b.pak (expected " + expected + ", got " + sha256_hex(damaged.bytes) + ")");
  // This install goes to the default root, where the record would have been written had it
  // completed.
  EXPECT_FALSE(fs::exists(record_file()));
  EXPECT_EQ(read_file(settings_file()), before);
  for (const json::Value& e : progress()) EXPECT_NE(e.find("phase")->as_string(), "complete");
}

TEST_F(InstallGameTest, FailedStatusLeavesAnEarlierCopyUnchanged) {
  // The second path uses a backslash, which the install treats as a folder separator: the file
  // belongs at Game/old.pak, while the event text keeps the manifest's spelling.
  const std::string base = fault_manifest({{"a.pak", "/bytes/1000"}, {"Game\\old.pak", "/status/404"}});
  write_file(user_root() / "Game" / "old.pak", "earlier copy");
  auto r = install_from_faults(user_root());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Download failed for " + base +
                           "/status/404: HTTP status client error (404 Not Found) for url (" + base +
                           "/status/404)");
  // The status has to be judged before the target is opened for writing; opening it first would
  // have emptied the earlier copy.
  EXPECT_EQ(read_file(user_root() / "Game" / "old.pak"), "earlier copy");
  EXPECT_EQ(read_file(user_root() / "a.pak"), fault_pattern(1000));
  // The last event is the one sent as the second file began. Both entries declare 1000 bytes, so
  // the total is 2000, and the 1000 already counted are a.pak's. fileIndex counts from 1.
  EXPECT_EQ(json::write_compact(progress().back()),
            R"({"phase":"downloading","message":"Downloading Game\\old.pak…","downloadedBytes":1000,)"
            R"("totalBytes":2000,"fileIndex":2,"fileCount":2})")
      << "no event announces the failure";
}

TEST_F(InstallGameTest, FailureInTheThirdOfFiveKeepsWhatArrivedAndARerunStartsOver) {
  // The third route promises 100000 bytes and stops after 30000, which gives the 70000 in the
  // error. The two files after it show that the install stops there instead of moving on to the
  // next entry.
  std::vector<std::pair<std::string, std::string>> files = {{"one.pak", "/bytes/1000"},
                                                            {"two.pak", "/bytes/2000"},
                                                            {"three.pak", "/cut/100000/30000"},
                                                            {"four.pak", "/bytes/4000"},
                                                            {"five.pak", "/bytes/5000"}};
  const std::string base = fault_manifest(files);
  // The record's folder exists: an install that completed would write there.
  fs::create_directories(default_install_root());
  auto r = install_from_faults(user_root());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Download interrupted: transfer closed with 70000 bytes remaining to read");
  EXPECT_EQ(read_file(user_root() / "one.pak"), fault_pattern(1000));
  EXPECT_EQ(read_file(user_root() / "two.pak"), fault_pattern(2000));
  // The partial file stays under its final name, so the presence of a file says nothing about it
  // being complete.
  EXPECT_EQ(read_file(user_root() / "three.pak"), fault_pattern(30000));
  EXPECT_FALSE(fs::exists(user_root() / "four.pak"));
  EXPECT_FALSE(fs::exists(user_root() / "five.pak"));
  EXPECT_FALSE(fs::exists(record_file()));
  EXPECT_FALSE(fs::exists(settings_file()));

  // The new three.pak is shorter than the 30000 bytes left behind. The rerun has to replace the
  // old content; writing over its start alone would leave 27000 stale bytes and a wrong digest.
  files[2].second = "/bytes/3000";
  std::vector<std::string> digests;
  for (std::size_t n : {1000, 2000, 3000, 4000, 5000}) digests.push_back(sha256_hex(fault_pattern(n)));
  fault_manifest(files, digests);
  // A file that arrived whole in the first run is altered, so finding it correct afterwards proves
  // that it was fetched again and not skipped because it exists.
  write_file(user_root() / "one.pak", "tampered");
  app.forget_events();
  auto again = install_from_faults(user_root());
  // All five files arrive this time, but none is the executable the manifest names, so the install
  // still ends in an error and leaves neither record nor settings.
  ASSERT_FALSE(again) << "no executable in this build";
  EXPECT_TRUE(again.error().starts_with("Game executable not found after install")) << again.error();
  for (std::size_t i = 0; i < files.size(); ++i) {
    // The sizes go up in steps of 1000 in list order, so entry i holds (i + 1) * 1000 bytes:
    // three.pak, at i = 2, holds 3000.
    EXPECT_EQ(read_file(user_root() / files[i].first), fault_pattern((i + 1) * 1000)) << files[i].first;
  }
  EXPECT_FALSE(fs::exists(record_file()));
  EXPECT_FALSE(fs::exists(settings_file()));
}

// Three kinds of failure have three openings: "Failed to download" with the URL when no usable
// answer came, "Download failed for" with the URL for an error status, and "Download interrupted"
// once the body had begun.
TEST_F(InstallGameTest, TransportFailuresNameTheFileUrl) {
  struct Case {
    std::string route;
    std::string error;  // start of the text
  };
  const std::string base = faults().base();
  const std::vector<Case> cases = {
      {"/redirect/11/f", "Failed to download " + base + "/redirect/11/f: Maximum (10) redirects followed"},
      {"/slow-head/3000", "Failed to download " + base + "/slow-head/3000: Operation timed out"},
      {"/trickle/100000/50", "Download interrupted: Operation timed out"},
      {"/status/500", "Download failed for " + base + "/status/500: HTTP status server error (500 Internal"},
      {"http://127.0.0.1:" + std::to_string(free_port()) + "/x", "Failed to download http://127.0.0.1:"},
  };
  for (const auto& c : cases) {
    // A good file goes first, so each failure happens in the middle of an install. The entry's URL
    // may be a path on the server or, as in the last case, a full address.
    fault_manifest({{"a.pak", "/bytes/10"}, {"b.pak", c.route}});
    auto r = install_from_faults(user_root(), {5s, 1s});
    ASSERT_FALSE(r) << c.route;
    EXPECT_TRUE(r.error().starts_with(c.error)) << r.error();
  }
  // Two more cases run after the trickle and fail before any body arrives, so this also shows that
  // such failures don't empty a file already there.
  EXPECT_GT(fs::file_size(user_root() / "b.pak"), 0u) << "the trickle kept what arrived";
}

TEST_F(InstallGameTest, LocalFileFailuresCarryTheSystemsText) {
  const fs::path r = user_root();
  // Each obstacle is in place before the installs: a file in the position of a parent folder, a
  // folder in the position of a file, and a link in the position of a file.
  write_file(r / "blocked", "a file where a folder should be");
  fs::create_directories(r / "folder.pak");
  // Writes to /dev/full fail for lack of space, so if the link were followed the error would be a
  // different one from the refusal expected below.
  fs::create_symlink("/dev/full", r / "full.pak");
  struct Case {
    std::string path;
    std::string error;
    bool size_limit = false;  // this process may write files of 4096 bytes at most
  };
  const std::vector<Case> cases = {
      {"blocked/a.pak", platform::error_text(std::make_error_code(std::errc::not_a_directory))},
      {"folder.pak", "Cannot write " + platform::path_to_text(r / "folder.pak") + ": " +
                         platform::error_text(std::make_error_code(std::errc::is_a_directory))},
      {"large.pak",
       "Failed writing " + platform::path_to_text(r / "large.pak") + ": " +
           platform::error_text(std::make_error_code(std::errc::file_too_large)),
       true},
      // A link is never written through, whatever it points at.
      {"full.pak", "Refusing to install through a link inside the game install folder:\n  " +
                       platform::path_to_text(r / "full.pak") +
                       "\n\nRemove the link or choose another folder."},
  };
  const std::string base = nginx().http_base();
  for (const auto& c : cases) {
    // 100000 bytes are well above the 4096 allowed in the limited case, so the write has to fail
    // part-way.
    auto f = served("x.pak", std::string(100'000, 'x'));
    f.path = c.path;
    publish({f}, kExePath);
    // The limit starts after publishing and is lifted before any result is checked, so it covers
    // the install's own writes and not those of the test.
    std::optional<ScopedFileSizeLimit> limit;
    if (c.size_limit) limit.emplace(4096);
    auto result = install(base, r);
    limit.reset();
    ASSERT_FALSE(result) << c.path;
    EXPECT_EQ(result.error(), c.error);
  }
}

// Each refused path is tried behind a harmless entry. Paths are judged when their turn comes, so
// the harmless file is installed, but nothing is created for the refused one.
TEST_F(InstallGameTest, PathsLeavingTheRootStopTheInstallBeforeAnythingIsCreated) {
  for (std::string bad :
       {"..\\outside.txt", "Game/new/../../../outside.txt", "C:\\Windows\\x.dll", "/tmp/x"}) {
    // The escaping entry would fetch first.pak's bytes.
    std::string text = json::write_compact(publish({served("first.pak", "1")}, kExePath));
    json::Value entry = json::Value::object();
    entry.set("path", json::Value(bad));
    entry.set("url", json::Value("/game/first.pak"));
    entry.set("size", json::Value(std::uint64_t{1}));
    entry.set("sha256", json::Value(sha256_hex("1")));
    // The last "]" closes the file list, so inserting before it appends the entry. Going through
    // the text keeps the refused path away from publish(), which is given first.pak alone.
    text.insert(text.rfind(']'), "," + json::write_compact(entry));
    publish_text(text);
    auto r = install(nginx().http_base(), user_root());
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(),
              "Refusing to install " + bad + ": the manifest path must stay inside the install folder.");
    EXPECT_EQ(read_file(user_root() / "first.pak"), "1");
    EXPECT_FALSE(fs::exists(user_root().parent_path() / "outside.txt"));
    // The path is judged before its parent folders are made; otherwise "Game/new" would be left
    // behind even though the file was refused.
    EXPECT_FALSE(fs::exists(user_root() / "Game" / "new"));
    EXPECT_EQ(progress().back().find("fileIndex")->as_u64(), 1u) << "no event for the refused entry";
  }
}

// A checked file stops at its declared size (below); for the rest the sizes
// only feed the total.
TEST_F(InstallGameTest, DeclaredSizesOnlyFeedTheTotal) {
  auto exe = game_exe();
  // Sends 120 bytes but declares 100. It has no digest, so the declared size doesn't end the
  // transfer, and the whole file is kept.
  auto longer = served("longer.pak", pattern(120));
  longer.size = 100;
  longer.sha256 = json::Value();
  // Sends 50 bytes but declares 60 and keeps its digest: a file shorter than declared is accepted
  // as long as the digest matches.
  auto shorter = served("shorter.pak", pattern(50));
  shorter.size = 60;
  exe.size = exe.bytes.size();
  publish({exe, longer, shorter}, kExePath);
  auto r = install(nginx().https_base(), user_root());
  ASSERT_TRUE(r) << r.error();
  const std::uint64_t total = exe.bytes.size() + 100 + 60;
  // The two files declare 160 bytes and send 170, so the received count ends 10 above the
  // announced total.
  const std::uint64_t received = exe.bytes.size() + 120 + 50;
  std::uint64_t most = 0;
  const std::vector<json::Value> events = progress();
  // Leaves out the first event, whose total is still 0, and the last, which carries the received
  // total. Writing i + 1 < size() avoids the wrap-around that size() - 1 would give for an empty
  // list.
  for (std::size_t i = 1; i + 1 < events.size(); ++i) {
    EXPECT_EQ(events[i].find("totalBytes")->as_u64(), total);
    most = std::max(most, events[i].find("downloadedBytes")->as_u64());
  }
  EXPECT_EQ(most, received) << "downloading events may show more than the total";
  // The closing event puts the received count in both fields, so progress ends at exactly full
  // even where the declared sizes were wrong.
  EXPECT_EQ(json::write_compact(events.back()),
            R"({"phase":"complete","message":"Game installed.","downloadedBytes":)" +
                std::to_string(received) + R"(,"totalBytes":)" + std::to_string(received) +
                R"(,"fileIndex":3,"fileCount":3})");
}

// The installed manifest lists what was written, not what was declared: an
// unverified file's real digest, a file's real size.
TEST_F(InstallGameTest, TheInstalledManifestRecordsWhatEachFileTurnedOutToBe) {
  auto exe = game_exe();
  // 120 bytes declared as 100 with no digest: the installed manifest has to show 120 and a digest
  // worked out from the bytes.
  auto unverified = served("Game/unverified.pak", pattern(120, 4));
  unverified.size = 100;
  unverified.sha256 = json::Value();
  publish({unverified, exe}, kExePath, "MyProject");
  auto r = install(nginx().https_base(), user_root());
  ASSERT_TRUE(r) << r.error();
  const std::string entry = R"(    {
      "path": "%s",
      "size": %u,
      "sha256": "%s"
    })";
  // Each replace takes the first placeholder left, so the order matters: path, size, then digest.
  // A path containing "%s" would upset it.
  auto format = [&](const ServedFile& f) {
    std::string out = entry;
    out.replace(out.find("%s"), 2, f.path);
    out.replace(out.find("%u"), 2, std::to_string(f.bytes.size()));
    out.replace(out.find("%s"), 2, sha256_hex(f.bytes));
    return out;
  };
  // Comparing the whole text also fixes the order of keys and files, the indentation and the
  // absence of a final newline.
  EXPECT_EQ(read_file(user_root() / ".installed-manifest.json"),
            "{\n  \"version\": \"1.4.2\",\n  \"executable\": \"" + std::string(kExePath) +
                "\",\n  \"installDir\": \"MyProject\",\n  \"files\": [\n" + format(unverified) + ",\n" +
                format(exe) + "\n  ]\n}");
}

// ---- Completion --------------------------------------------------------------

TEST_F(InstallGameTest, NoExecutableAfterInstallNamesTheRootAndWhatTheManifestPointedAt) {
  struct Case {
    std::size_t exe_size;  // 0: not in the build
    std::string detail;
  };
  // Sizes are shown in whole units of 1024 bytes, rounded down: 1000000 / 1024 is 976.6 and prints
  // as 976, and 1023 prints as 0. A file of "0 KB" is thus still told apart from a missing one.
  for (const auto& c : std::vector<Case>{{1'000'000, "976 KB stub"}, {0, "missing"}, {1023, "0 KB stub"}}) {
    std::vector<ServedFile> files = {served("Game/readme.txt", "hi")};
    if (c.exe_size) files.push_back(served("Game/Binaries/Win64/Game.exe", std::string(c.exe_size, 'x')));
    // Clears the executable of the round before; without this the "missing" round would find the
    // 1000000-byte file and report it as a stub.
    fs::remove_all(user_root());
    // The record's folder exists: an install that completed would write there.
    fs::create_directories(default_install_root());
    publish(files, "Game/Binaries/Win64/Game.exe");
    auto r = install(nginx().http_base(), user_root());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Game executable not found after install under:\n  " +
                             platform::path_to_text(user_root()) +
                             "\n\nManifest points at Game/Binaries/Win64/Game.exe (" + c.detail +
                             "). Expected a full binary under ...\\Binaries\\Win64\\.");
    EXPECT_NE(progress().back().find("phase")->as_string(), "complete");
  }
  EXPECT_FALSE(fs::exists(record_file()));
  EXPECT_FALSE(fs::exists(settings_file()));
}

TEST_F(InstallGameTest, ExecutableFoundThroughInstallDirIsRecorded) {
  // For an install outside the default root the record is written only if this folder already
  // exists.
  fs::create_directories(default_install_root());
  auto stub = served("Game/Launch.exe", "small launcher stub");
  // One byte more than the largest stub in the test above, and this one is accepted. The manifest
  // points at the small launcher, so the full binary has to be found under the folder given as
  // installDir.
  auto full = served("Game/MyProject/Binaries/Win64/MyProject-Win64-Shipping.exe", pattern(1'000'001));
  publish({stub, full}, "Game/Launch.exe", "Game");
  auto r = install(nginx().http_base(), user_root());
  ASSERT_TRUE(r) << r.error();
  const std::string root_text = platform::path_to_text(user_root());
  EXPECT_EQ(*r, json::Value(root_text));
  auto record = json::parse(read_file(record_file()));
  ASSERT_TRUE(record) << record.error();
  // Guards the indexed reads below; together they also fix the order of the keys.
  ASSERT_EQ(record->members().size(), 3u);
  EXPECT_EQ(record->members()[0].key, "version");
  EXPECT_EQ(record->members()[0].value, json::Value("1.4.2"));
  EXPECT_EQ(record->members()[1].key, "gameRoot");
  EXPECT_EQ(record->members()[1].value, json::Value(root_text));
  EXPECT_EQ(record->members()[2].key, "executable");
  // The record holds the full path of the binary that was found, not the launcher the manifest
  // named.
  EXPECT_EQ(record->members()[2].value,
            json::Value(platform::path_to_text(user_root() / "Game" / "MyProject" / "Binaries" / "Win64" /
                                               "MyProject-Win64-Shipping.exe")));
  auto settings = load_settings();
  ASSERT_TRUE(settings);
  EXPECT_EQ(settings->game_install_path, root_text);
}

// The limit saved before an install paces it, and the install's completion
// writes its folder without dropping the limit.
TEST_F(InstallGameTest, TheSavedSpeedLimitPacesTheInstallAndOutlivesItsCompletion) {
  ASSERT_TRUE(save_settings({.game_install_path = "elsewhere", .download_limit_mbps = 1}));
  publish({game_exe(1'200'000)}, kExePath);
  // The arithmetic behind the bound: 1.2 MB at 1 MB/s takes 1.2 s, and 0.25 s less is 0.95 s, just
  // above the 900 ms asked for. The test sets no upper bound, so a slow machine can't fail it.
  const auto start = std::chrono::steady_clock::now();
  auto r = install(nginx().http_base(), user_root());
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(r) << r.error();
  // At 1 MB/s, 1.2 MB less the first quarter second's read.
  EXPECT_GE(took, std::chrono::milliseconds(900));
  // write_compact() gives the path with quotes and escapes. substr(1) drops the opening quote,
  // which the literal before it already has, and keeps the closing one.
  EXPECT_EQ(read_file(settings_file()),
            "{\n  \"gameInstallPath\": \"" +
                json::write_compact(json::Value(platform::path_to_text(user_root()))).substr(1) +
                ",\n  \"downloadLimitMBps\": 1\n}");
}

TEST_F(InstallGameTest, UserFolderInstallWithoutADefaultRootStillSucceeds) {
  publish({game_exe()}, kExePath);
  auto r = install(nginx().http_base(), user_root());
  ASSERT_TRUE(r) << r.error();
  // Has to be checked before the second half, which creates this folder on the way to putting a
  // folder in the record's place.
  EXPECT_FALSE(fs::exists(default_install_root())) << "the record's folder is not created";
  EXPECT_EQ(load_settings()->game_install_path, platform::path_to_text(user_root()));
  EXPECT_EQ(progress().back().find("phase")->as_string(), "complete");

  // Into the default root the record is part of the install: failing to
  // write it fails the install.
  fs::create_directories(record_file());
  // The first install ended with "complete"; left in place, that event could be taken for one of
  // the second install.
  app.forget_events();
  auto into_default = install(nginx().http_base());
  ASSERT_FALSE(into_default);
  EXPECT_EQ(into_default.error(), platform::error_text(std::make_error_code(std::errc::is_a_directory)));
  ASSERT_FALSE(progress().empty());
  EXPECT_NE(progress().back().find("phase")->as_string(), "complete") << "\"complete\" only once recorded";
  // Follows from the order at the end of an install: record, "complete" event, settings. A failure
  // at the record stops the two after it, so the path saved by the first install remains.
  EXPECT_EQ(load_settings()->game_install_path, platform::path_to_text(user_root())) << "settings unchanged";
}

// The record is left out only where its folder does not exist or may not be
// written, for an install elsewhere; "into the default root" is decided by the
// folder on disk, not by how the root is spelled.
TEST_F(InstallGameTest, RecordIsSkippedOnlyWhereItsFolderIsMissingForAnInstallElsewhere) {
  publish({game_exe()}, kExePath);
  const std::string is_a_folder = platform::error_text(std::make_error_code(std::errc::is_a_directory));
  struct Case {
    std::string name;
    std::function<void()> arrange;
    // Called after `arrange`, so the target is worked out once the folders and the environment of
    // its case are set.
    std::function<fs::path()> install_root;
    std::optional<std::string> error;  // nullopt: the install succeeds
    bool recorded;
  };
  // The last two cases reach the default root by other spellings: a trailing slash, and a path
  // that goes up one level and back into "game". Taken as text they would differ from the default
  // root.
  const std::vector<Case> cases = {
      {"elsewhere, no default root", [] {}, [&] { return user_root(); }, std::nullopt, false},
      {"elsewhere, a file where the default root would be", [&] { block_folder(default_install_root()); },
       [&] { return user_root(); }, std::nullopt, false},
      {"elsewhere, default root present", [&] { fs::create_directories(default_install_root()); },
       [&] { return user_root(); }, std::nullopt, true},
      {"elsewhere, a folder where the record goes", [&] { fs::create_directories(record_file()); },
       [&] { return user_root(); }, is_a_folder, false},
      {"elsewhere, no Program Files", [&] { set_env("ProgramFiles", std::nullopt); },
       [&] { return user_root(); }, "Could not resolve Program Files directory", false},
      {"default root with a trailing separator", [&] { fs::create_directories(record_file()); },
       [&] { return fs::path(default_install_root().string() + "/"); }, is_a_folder, false},
      {"default root through another spelling", [&] { fs::create_directories(record_file()); },
       [&] { return default_install_root() / "." / ".." / "game"; }, is_a_folder, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    // Each case starts from empty folders, since a record, settings or blocking file from the case
    // before would decide the next one. `arrange` has to come after this, or its work would be
    // wiped.
    fs::remove_all(program_files(), ec);
    fs::remove_all(root / "user", ec);
    fs::remove_all(data_home(), ec);
    // One case removes the variable; without setting it again the cases after it would fail for
    // that reason.
    set_env("ProgramFiles", program_files().string());
    c.arrange();
    const fs::path target = c.install_root();
    app.forget_events();
    auto r = install(nginx().http_base(), target);
    ASSERT_FALSE(progress().empty());
    if (c.error) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), *c.error);
      // The settings folder was wiped at the start of the case, so a path found here could only
      // have come from this failed install.
      EXPECT_FALSE(load_settings()->game_install_path.size()) << "settings unchanged";
      EXPECT_NE(progress().back().find("phase")->as_string(), "complete");
    } else {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(load_settings()->game_install_path, platform::path_to_text(target));
    }
    // Compares with a regular file and not with mere existence, because some cases place a folder
    // at this path.
    EXPECT_EQ(probe_file(record_file()), c.recorded);
    if (c.recorded) {
      auto record = json::parse(read_file(record_file()));
      ASSERT_TRUE(record);
      EXPECT_EQ(*record->find("gameRoot"), json::Value(platform::path_to_text(target)));
    }
  }
}

// The manifest is read whole, so its size is bounded; and neither it nor a
// game file may come through a redirect that leaves https.
TEST_F(InstallGameTest, OversizedManifestsAndRedirectsToHttpAreRefused) {
  app.cfg.extra_ca_pem = read_file(ca().ca_cert);
  const std::string too_large = "Invalid game manifest: the manifest is larger than 64 MiB";
  const std::string https = nginx().https_base(), http = nginx().http_base();
  auto exe = game_exe();
  publish({exe}, kExePath);
  // Kept because the next step publishes over it; the redirect cases need the valid manifest
  // again.
  const std::string manifest_text = read_file(www() / "downloads" / "game" / "manifest.json");

  // Declared by the server (nginx sends the length of a file).
  publish_text(std::string((64u << 20) + 1, ' '));
  auto declared = install(http, user_root());
  ASSERT_FALSE(declared);
  EXPECT_EQ(declared.error(), too_large);
  // Streamed without a length.
  auto a = args(http, user_root());
  // 64 MiB is 67108864 bytes, and this route sends one more. With no length announced, the excess
  // can only be noticed by counting what arrives.
  a.manifest_url = faults().base() + "/nolength/67108865";
  auto streamed = install_game(app, a);
  ASSERT_FALSE(streamed);
  EXPECT_EQ(streamed.error(), too_large);
  // Just at the limit, the size is no objection: the text is what is wrong.
  a.manifest_url = faults().base() + "/nolength/67108864";
  auto at_limit = install_game(app, a);
  ASSERT_FALSE(at_limit);
  // Prints only the start of the text, so a failure here can't flood the log should the message
  // quote the huge body.
  EXPECT_TRUE(at_limit.error().starts_with("Invalid game manifest: ")) << at_limit.error().substr(0, 200);
  EXPECT_NE(at_limit.error(), too_large);
  EXPECT_FALSE(fs::exists(user_root()));

  publish_text(manifest_text);
  // The request starts on https and is sent on to http. The manifest behind the redirect is valid,
  // so the change of scheme is the only reason to refuse it.
  a.manifest_url = https + "/to-http/downloads/game/manifest.json";
  auto manifest_down = install_game(app, a);
  ASSERT_FALSE(manifest_down);
  EXPECT_TRUE(manifest_down.error().starts_with("Failed to fetch game manifest: Refused a redirect from " +
                                                a.manifest_url + " to " + http))
      << manifest_down.error();
  EXPECT_FALSE(fs::exists(user_root()));

  // Now the manifest comes straight over https and only the game file is redirected to http, which
  // shows that the rule holds for file downloads on their own.
  exe.url = https + "/to-http/game/" + exe.path;
  publish({exe}, kExePath);
  auto file_down = install(https, user_root());
  ASSERT_FALSE(file_down);
  EXPECT_TRUE(file_down.error().starts_with("Failed to download " + exe.url + ": Refused a redirect from "))
      << file_down.error();
  EXPECT_FALSE(fs::exists(user_root() / kExePath));

  // Redirects within https still work.
  exe.url = https + "/to-https/game/" + exe.path;
  publish({exe}, kExePath);
  auto within = install(https, user_root());
  EXPECT_TRUE(within) << within.error();
}

// Saving the settings is the last step. When it fails, the record is written and "complete" has
// gone out, yet the call returns an error, so a caller has to go by the result and not by the
// event.
TEST_F(InstallGameTest, SettingsFailureComesAfterRecordAndCompleteEvent) {
  publish({game_exe()}, kExePath);
  block_folder(data_home() / "Harrowmere");
  auto r = install(nginx().http_base());
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().empty());
  EXPECT_TRUE(fs::exists(record_file()));
  EXPECT_EQ(progress().back().find("phase")->as_string(), "complete");
}

TEST_F(InstallGameTest, ASecondInstallIsRefusedWhileOneRunsAndTheSlotIsFreedWhateverTheOutcome) {
  // Tells when the install it serves has emitted its first event.
  std::promise<void> started;
  // Later events call the handler too, and a second set_value() on the promise would throw.
  std::once_flag once;
  // A recorder of its own keeps the events of the running install apart from those of `app`. It
  // also shows that the refusal works across app objects.
  RecordingApp first_app;
  first_app.on_event = [&](const std::string&, const json::Value&) {
    std::call_once(once, [&] { started.set_value(); });
  };
  auto slow = args(faults().base());
  slow.manifest_url = faults().base() + "/slow-head/1500";  // answers late, and not a manifest
  // The lambda uses locals by reference from another thread. They are declared before `first`, so
  // if an ASSERT returns early, `first` is destroyed before them, and the future of std::async
  // waits there for the thread to finish.
  std::future<Result<json::Value>> first = std::async(std::launch::async, [&] {
    return install_game(first_app, slow, {10s, 10s});
  });
  // Once its first event is out the install holds the slot. Without this wait the second install
  // might start first and take it.
  ASSERT_EQ(started.get_future().wait_for(10s), std::future_status::ready);

  publish({game_exe()}, kExePath);
  auto refused = install(nginx().http_base());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "An install is already running.");
  EXPECT_TRUE(progress().empty()) << "a refused install emits nothing";
  EXPECT_FALSE(fs::exists(default_install_root()));

  // get() returns only after the first install has ended, so the runs below can't meet a slot that
  // is still held.
  auto failed = first.get();
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("Invalid game manifest: ")) << failed.error();

  // Freed after a failure, and after a success.
  for (int run = 0; run < 2; ++run) {
    auto r = install(nginx().http_base());
    ASSERT_TRUE(r) << run << ": " << r.error();
  }
}

}  // namespace
}  // namespace hm::test
