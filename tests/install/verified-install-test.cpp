// What a manifest must carry before its files are fetched: in a build with a
// game key, the studio's signature over its exact bytes; for every file a
// digest or https; and a checked file gets no more bytes than it declares.
#include <gtest/gtest.h>

#include <functional>

#include "game/manifest-fetch.h"
#include "install-support.h"
#include "platform/platform.h"

namespace hm::test {
namespace {

using namespace std::chrono_literals;

// Runs installs against manifests whose signature, text or digests a test has altered. The
// minisign and base64 programs make real keys and signatures, and the launcher under test gets the
// public key through a configuration file written for the run. A key is named by its file name in
// `root`, so make_key must come before a sign call with the same name.
class VerifiedInstall : public InstallTest {
 protected:
  // The path under www() mirrors the address call_args builds, so changing this file changes what
  // the launcher downloads.
  fs::path manifest_file() const { return www() / "downloads" / "game" / "manifest.json"; }
  fs::path signature_file() const { return www() / "downloads" / "game" / "manifest.json.minisig"; }

  // A key pair made by minisign; answers the configuration's form of the
  // public key (Base64 of the public key file).
  std::string make_key(const std::string& name) {
    const fs::path pub = root / (name + ".pub");
    // -W makes a key without a password, so neither this call nor a later signing waits for input;
    // -f allows an existing key of that name to be replaced.
    auto made = run_program("/usr/bin/minisign",
                            {"-G", "-W", "-f", "-p", pub.string(), "-s", (root / (name + ".key")).string()});
    // EXPECT rather than ASSERT, as gtest's fatal checks need a function that returns void. A
    // failure is recorded and the test goes on.
    EXPECT_EQ(made.status, 0) << made.err;
    // -w0 turns off line wrapping, so the output is one unbroken string that can go straight into
    // the configuration.
    return run_program("/usr/bin/base64", {"-w0", pub.string()}).out;
  }

  // Signs the published manifest as it stands with `minisign -S`.
  void sign(const std::string& key, const std::string& trusted_comment) {
    // The signature covers the file's bytes at this moment, so a case that changes the manifest
    // before this call gets a valid signature and one that changes it afterwards gets a broken
    // one. The trusted comment is signed as well, which is why the version and expiry it carries
    // can be relied on once the signature verifies.
    auto signed_ = run_program("/usr/bin/minisign",
                               {"-S", "-s", (root / (key + ".key")).string(), "-m", manifest_file().string(),
                                "-x", signature_file().string(), "-t", trusted_comment});
    EXPECT_EQ(signed_.status, 0) << signed_.err;
  }

  // Both settings are needed for a signed install over the test's https: the certificate authority
  // for the connection, the key for the manifest. Each call overwrites the same file, so the path
  // stands for the latest key given.
  fs::path config_with(const std::string& game_pubkey) {
    json::Value v = json::Value::object();
    v.set("extraCaFile", ca().ca_cert.string());
    v.set("gamePubkey", game_pubkey);
    const fs::path p = root / "signed-config.json";
    write_file(p, json::write_compact(v));
    return p;
  }

  // The manifest and the relative file addresses use the same base, so one argument selects the
  // server and whether it is http or https.
  std::string call_args(const std::string& base) {
    json::Value a = json::Value::object();
    a.set("manifestUrl", base + "/downloads/game/manifest.json");
    a.set("cdnBaseUrl", base);
    return json::write_compact(a);
  }

  // A good build published afresh, unsigned, then changed by `arrange`, and
  // installed by a launcher that trusts `pubkey`.
  CliRun install_after(const std::function<void()>& arrange, const std::string& pubkey,
                       const std::string& base) {
    // The signature of the previous case would otherwise stay beside the new manifest, and an
    // "unsigned" case would fail with a different message.
    fs::remove(signature_file());
    publish({served("a.pak", "aaa"), game_exe()}, kExePath);
    // Runs after publishing, so `arrange` finds a complete manifest that it can sign, change,
    // replace or delete.
    arrange();
    return run_cli({"--config", config_with(pubkey).string(), "install_game", call_args(base)});
  }

  // True when the server was asked for anything but the manifest and its signature.
  bool any_game_file_requested() {
    // Reads the whole log and not a part since some mark, so one call after a loop answers for all
    // the cases in it. It must come before an install that is meant to succeed, as that one does
    // request game files.
    for (const auto& line : nginx().settled_access_log()) {
      // The signature's address is the manifest's plus ".minisig", so this substring search lets
      // both through.
      if (line.find("/downloads/game/manifest.json") == std::string::npos) return true;
    }
    return false;
  }
};

// Each case breaks one thing in an otherwise good build and expects the exact message for it. The
// harness must exit with 1 having made no game folder, and after all the cases the server must
// have seen no request for a game file.
TEST_F(VerifiedInstall, ABuildWithAGameKeyRefusesEveryManifestTheStudioDidNotSignAsItIs) {
  const std::string pubkey = make_key("studio");
  // This key's public half is never given to the launcher, so what it signs is well formed but not
  // trusted.
  make_key("other");
  const std::string base = nginx().https_base();
  const std::string manifest_url = base + "/downloads/game/manifest.json";
  struct Case {
    const char* name;
    std::function<void()> arrange;  // after a good build is published, unsigned
    std::string error;
  };
  const std::vector<Case> cases = {
      {"unsigned", [] {},
       "The game manifest is not signed: there is no signature at " + manifest_url +
           ".minisig. This launcher installs only games the studio has signed."},
      {"signed with another key", [this] { sign("other", "version:1.4.2"); },
       "The game manifest is signed with a key this launcher does not trust."},
      {"changed after signing",
       [this] {
         sign("studio", "version:1.4.2");
         // An added newline leaves the JSON meaning the same thing. It is still refused, because
         // the signature is over bytes and not over parsed content.
         write_file(manifest_file(), read_file(manifest_file()) + "\n");
       },
       "The game manifest's signature is not valid (The signature verification failed): the manifest is "
       "not the one the studio signed."},
      {"damaged signature",
       [this] { write_file(signature_file(), "untrusted comment: x\nnot a signature\n"); },
       "The game manifest's signature is not valid (Invalid encoding in minisign data): the manifest is "
       "not the one the studio signed."},
      {"signed for another version", [this] { sign("studio", "version:1.4.1"); },
       "The game manifest's signature is for version 1.4.1, but the manifest is version 1.4.2."},
      {"expired", [this] { sign("studio", "timestamp:1\tversion:1.4.2\texpires:2000-01-01"); },
       "The game manifest's signature expired on 2000-01-01: the content server offers an out-of-date game "
       "build."},
      {"a file without a digest",
       [this] {
         auto pak = served("a.pak", "aaa");
         pak.sha256 = json::Value();
         // Replaces the build install_after has just published. Signing comes after it, so the
         // signature is valid and the missing digest is the one fault left to report.
         publish({pak, game_exe()}, kExePath);
         sign("studio", "version:1.4.2");
       },
       "The signed game manifest lists a.pak without a SHA-256 digest: a signed manifest must carry the "
       "digest of every file."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto run = install_after(c.arrange, pubkey, base);
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_EQ(run.error().value_or(""), c.error);
    // More events would mean that the run had gone on past the manifest stage.
    EXPECT_EQ(run.events().size(), 1u) << "only the first \"preparing\"";
    EXPECT_FALSE(fs::exists(program_files() / "Harrowmere"));
  }
  EXPECT_FALSE(any_game_file_requested());
}

// The manifest is read while it arrives, before its signature is checked; a
// refusal still names the first fault in this order: the manifest's transfer,
// its signature, the verification, the manifest's text.
TEST_F(VerifiedInstall, EachRefusalNamesTheFirstFaultWhileTheManifestIsReadAsItArrives) {
  // Several cases carry two faults at once, such as a broken text and a bad signature, and the
  // expected message shows which one wins. Were a parse error reported as soon as it was met, the
  // broken manifests would give "Invalid game manifest" in place of the signature's fault.
  const std::string pubkey = make_key("studio");
  make_key("other");
  const std::string base = nginx().https_base();
  const std::string manifest_url = base + "/downloads/game/manifest.json";
  // Well-formed JSON whose file entry lacks `url`. The entry's closing brace is the 44th
  // character, which is the column the parse error names below.
  const std::string broken = R"({"version":"1.4.2","files":[{"path":"a.pak"}]})";
  // -l asks minisign for its older format, which signs the file itself; the default signs a hash
  // of it. A launcher that reads the manifest as it arrives has to handle both.
  auto sign_legacy = [this] {
    auto signed_ = run_program("/usr/bin/minisign", {"-S", "-l", "-s", (root / "studio.key").string(), "-m",
                                                     manifest_file().string(), "-x",
                                                     signature_file().string(), "-t", "version:1.4.2"});
    EXPECT_EQ(signed_.status, 0) << signed_.err;
  };
  struct Case {
    const char* name;
    std::function<void()> arrange;  // after a good build is published, unsigned
    std::string error;              // or its start when it ends in "…"
  };
  const std::vector<Case> cases = {
      {"no manifest and no signature", [this] { fs::remove(manifest_file()); },
       "Game manifest request failed: …"},
      {"no manifest, a signature",
       [this] {
         // Signing has to come first, since minisign needs the file to exist. With a signature
         // present and the manifest gone, the failed transfer is still what gets reported.
         sign("studio", "version:1.4.2");
         fs::remove(manifest_file());
       },
       "Game manifest request failed: …"},
      {"broken and unsigned", [&] { publish_text(broken); },
       "The game manifest is not signed: there is no signature at " + manifest_url +
           ".minisig. This launcher installs only games the studio has signed."},
      {"broken and signed with another key",
       [&] {
         publish_text(broken);
         sign("other", "version:1.4.2");
       },
       "The game manifest is signed with a key this launcher does not trust."},
      {"broken with a damaged signature",
       [&] {
         publish_text(broken);
         write_file(signature_file(), "untrusted comment: x\nnot a signature\n");
       },
       "The game manifest's signature is not valid (Invalid encoding in minisign data): the manifest is "
       "not the one the studio signed."},
      {"broken after signing",
       [&] {
         // Signed while good and replaced afterwards: the signature no longer fits, and that is
         // named before the broken text.
         sign("studio", "version:1.4.2");
         publish_text(broken);
       },
       "The game manifest's signature is not valid (The signature verification failed): the manifest is "
       "not the one the studio signed."},
      {"broken as the studio signed it",
       [&] {
         // The reverse order of the case above. The signature now fits the broken text, so the
         // refusal comes from parsing.
         publish_text(broken);
         sign("studio", "version:1.4.2");
       },
       "Invalid game manifest: missing field `url` at line 1 column 44"},
      {"changed after a legacy signature",
       [&] {
         sign_legacy();
         write_file(manifest_file(), read_file(manifest_file()) + " ");
       },
       "The game manifest's signature is not valid (The signature verification failed): the manifest is "
       "not the one the studio signed."},
      {"a legacy signature for another version",
       [&] {
         auto text = read_file(manifest_file());
         // Changes the version inside the manifest, then signs the result with a comment that
         // still says 1.4.2. The signature itself holds, so the mismatch of versions is what
         // remains. Both versions are five characters long; if the text did not contain 1.4.2,
         // replace would throw.
         text.replace(text.find("1.4.2"), 5, "1.4.9");
         write_file(manifest_file(), text);
         sign_legacy();
       },
       "The game manifest's signature is for version 1.4.2, but the manifest is version 1.4.9."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto run = install_after(c.arrange, pubkey, base);
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    const std::string error = run.error().value_or("");
    // The transfer error's ending is not fixed here, so a trailing "…" marks the expected text as
    // a prefix. That character takes three bytes in UTF-8, hence the 3 cut from the end.
    if (c.error.ends_with("…")) {
      EXPECT_TRUE(error.starts_with(c.error.substr(0, c.error.size() - 3))) << error;
    } else {
      EXPECT_EQ(error, c.error);
    }
    EXPECT_FALSE(fs::exists(program_files() / "Harrowmere"));
  }
  // Checked before the successful install below, which fetches a.pak.
  EXPECT_FALSE(any_game_file_requested());

  // A legacy signature, over the text itself, verifies too.
  fs::remove(signature_file());
  // The last case left a manifest that says 1.4.9. Publishing again restores 1.4.2, the version
  // sign_legacy puts in its trusted comment.
  publish({served("a.pak", "aaa"), game_exe()}, kExePath);
  sign_legacy();
  auto run = run_cli({"--config", config_with(pubkey).string(), "install_game", call_args(base)});
  ASSERT_TRUE(run.ok()) << run.out << run.err;
  EXPECT_EQ(read_file(default_install_root() / "a.pak"), "aaa");
}

// Two signers, one launcher configuration: first minisign signs a manifest the fixture wrote, then
// the publishing tool writes and signs its own from a build folder. Both must install with the
// same public key.
TEST_F(VerifiedInstall, SignedManifestsInstallWhetherMinisignOrThePublishingToolSignedThem) {
  const std::string pubkey = make_key("studio");
  const std::string base = nginx().https_base();

  // minisign's own signature; fields may be separated by spaces.
  publish({served("a.pak", "aaa"), game_exe()}, kExePath);
  sign("studio", "version:1.4.2 expires:2999-12-31");
  auto run = run_cli({"--config", config_with(pubkey).string(), "install_game", call_args(base)});
  ASSERT_TRUE(run.ok()) << run.out << run.err;
  EXPECT_EQ(read_file(default_install_root() / "a.pak"), "aaa");

  // The publishing tool's, end to end: the build folder as the studio has it.
  const fs::path build = root / "build";
  write_file(build / "Game" / "Binaries" / "Win64" / "Game.exe", pattern(1'100'000, 7));
  write_file(build / "Game" / "Content" / "Paks" / "Game.pak", pattern(70'000, 8));
  // Takes away the first half's manifest and signature together, so the second install cannot pass
  // on a leftover signature.
  fs::remove_all(www() / "downloads" / "game");
  // The recursive copy makes "files" itself but not the folders above it, so they must exist
  // first.
  fs::create_directories(www() / "downloads" / "game");
  fs::copy(build, www() / "downloads" / "game" / "files", fs::copy_options::recursive);
  // The address base given here matches the place the build was copied to under www(), so the
  // entries lead to the copied files once joined with the server's base.
  auto published =
      run_program(HM_PUBLISH_BIN, {"game", build.string(), "--version", "2.0.0", "--url-base",
                                   "downloads/game/files", "--key", (root / "studio.key").string(),
                                   "--expires", "2999-12-31", "--out", manifest_file().string()});
  ASSERT_EQ(published.status, 0) << published.err;
  // With the first install gone, the files and the record checked below must come from the second.
  fs::remove_all(default_install_root());
  auto tool_signed = run_cli({"--config", config_with(pubkey).string(), "install_game", call_args(base)});
  ASSERT_TRUE(tool_signed.ok()) << tool_signed.out << tool_signed.err;
  // A plain comparison inside EXPECT_TRUE keeps a failure from printing two 70,000-byte strings,
  // as EXPECT_EQ would.
  EXPECT_TRUE(read_file(default_install_root() / "Game" / "Content" / "Paks" / "Game.pak") ==
              pattern(70'000, 8));
  auto record = json::parse(read_file(default_install_root() / ".install-record.json"));
  ASSERT_TRUE(record) << record.error();
  EXPECT_EQ(record->find("version")->as_string(), "2.0.0");
}

// Without a game key, a file the install cannot verify must come over https;
// otherwise the install stops before any file is requested or folder made.
TEST_F(VerifiedInstall, AFileWithoutADigestComesOnlyOverHttps) {
  const std::string http = nginx().http_base(), https = nginx().https_base();
  // The file really is on the server, so a refusal below cannot be mistaken for a missing file,
  // and the last install can fetch it.
  write_file(www() / "game" / "a.pak", "aaa");
  // `digest_member` is pasted in as raw JSON with its own leading comma, so an empty string leaves
  // the member out altogether. The size of 3 matches the "aaa" that is served.
  auto manifest_with = [&](const std::string& url, const std::string& digest_member) {
    return R"({"version":"1","executable":")" + std::string(kExePath) +
           R"(","files":[{"path":"a.pak","url":")" + url + R"(","size":3)" + digest_member + "}]}";
  };
  struct Case {
    std::string base;  // where the manifest comes from; the cdnBaseUrl
    std::string url;   // the entry's
    std::string digest_member;
    std::string file_url;  // as the install names it
  };
  // A null, an absent member and the two zero strings, one of them padded with spaces, all get the
  // refusal for a missing digest. The last case shows that the file's own final address decides,
  // not the base the manifest came from.
  const std::vector<Case> refused = {
      {http, "/game/a.pak", R"(,"sha256":null)", http + "/game/a.pak"},
      {http, "/game/a.pak", "", http + "/game/a.pak"},
      {http, "/game/a.pak", R"(,"sha256":"0")", http + "/game/a.pak"},
      {http, "/game/a.pak", R"(,"sha256":" )" + std::string(64, '0') + R"( ")", http + "/game/a.pak"},
      // An absolute address bypasses an https base.
      {https, http + "/game/a.pak", "", http + "/game/a.pak"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.base + " " + c.url + c.digest_member);
    publish_text(manifest_with(c.url, c.digest_member));
    auto r = install(c.base, user_root());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Refusing to download a.pak from " + c.file_url +
                             ": the manifest gives no SHA-256 digest for it, and a file that cannot be "
                             "verified must come over https.");
    // Holds for each case in turn: had one refusal made the folder, this check would fail there.
    EXPECT_FALSE(fs::exists(user_root()));
  }
  // Has to stand before the accepted install, whose request for a.pak would make it true.
  EXPECT_FALSE(any_game_file_requested());

  // An absolute https address bypasses a plain-http base.
  publish_text(manifest_with(https + "/game/a.pak", ""));
  auto r = install(http, user_root());
  // The manifest names an executable but does not list it, so the install still ends in an error.
  // That error comes after the downloads, and the a.pak on disk proves that the https file was
  // accepted.
  EXPECT_TRUE(r.error().starts_with("Game executable not found after install")) << r.error();
  EXPECT_EQ(read_file(user_root() / "a.pak"), "aaa");
}

// A file with a digest gets no byte beyond the size its entry declares: when
// the server announces more, nothing is written (an earlier copy stays);
// when it sends more without saying so, the file stops at that size.
TEST_F(VerifiedInstall, ACheckedFileStopsAtItsDeclaredSize) {
  // Both halves expect this same message, although the excess is noticed at different moments:
  // from the announced length in the first, while reading in the second.
  const std::string stopped =
      "Download of a.pak stopped: the server sent more than the 1000 bytes the manifest declares.";
  auto pak = served("a.pak", pattern(5000));
  // The server holds 5000 bytes and the entry now declares 1000. nginx announces the length of a
  // plain file, so the excess is known before the first byte is written.
  pak.size = 1000;
  publish({pak, game_exe()}, kExePath);
  // Stands in for a file already in place; it must survive, which shows that the target was not
  // opened for writing before the length was compared.
  write_file(user_root() / "a.pak", "earlier copy");
  auto announced = install(nginx().http_base(), user_root());
  ASSERT_FALSE(announced);
  EXPECT_EQ(announced.error(), stopped);
  EXPECT_EQ(read_file(user_root() / "a.pak"), "earlier copy");

  // The digest of exactly the first 1000 bytes, so the part that is kept would pass verification.
  // The refusal therefore comes from the extra bytes alone.
  const std::string checked = sha256_hex(fault_pattern(1000));
  publish_text(R"({"version":"1","executable":"x.exe","files":[{"path":"a.pak","url":"/nolength/1000000",)"
               R"("size":1000,"sha256":")" +
               checked + R"("}]})");
  InstallGameArgs a = args(faults().base(), user_root());
  // The manifest comes through the fault server too, from its /manifest/ route, so the relative
  // "/nolength/1000000" resolves to a response of a million bytes with no announced length.
  a.manifest_url = faults().base() + "/manifest/manifest.json";
  auto unannounced = install_game(app, a, {5s, 5s});
  ASSERT_FALSE(unannounced);
  EXPECT_EQ(unannounced.error(), stopped);
  // The cut is exact: 1000 bytes stay on disk, neither fewer nor the rest of the read that crossed
  // the limit.
  EXPECT_TRUE(read_file(user_root() / "a.pak") == fault_pattern(1000));
}

// Builds a manifest in memory for the rule checks below, which need no server, signature or file.
// Entries are given as path, address, size and digest.
GameManifest manifest_of(const std::string& version, std::vector<GameManifestFile> files) {
  GameManifest m;
  m.version = version;
  m.executable = "Game.exe";
  for (const auto& f : files) m.files.push_back(f);
  return m;
}

TEST(SignedManifestRules, TheTrustedCommentBindsVersionAndLastDay) {
  const std::string digest(64, 'a');
  // The entry carries a digest because a signed manifest without one is refused, and that would
  // hide the comment's own result.
  const GameManifest m = manifest_of("1.4.2", {{"a.pak", "a.pak", 1, digest}});
  // Noon UTC on 3 January 2027.
  const auto now = std::chrono::sys_days(std::chrono::year(2027) / 1 / 3) + 12h;
  struct Case {
    std::string comment;
    std::string error;  // empty: accepted
  };
  // Fields that are absent put no limit on the manifest, so the first comment passes. An expiry
  // day counts in full: at noon on 3 January, 2027-01-03 is accepted and 2027-01-02 is not. Of two
  // versions the later one counts, and "v1.4.2" differs from "1.4.2" because they are compared as
  // text. 2027 is no leap year, so 29 February is rejected as a date, as is a date without its
  // full digits.
  const std::vector<Case> cases = {
      {"timestamp:1\tfile:manifest.json\thashed", ""},
      {"version:1.4.2\texpires:2027-01-03", ""},  // its last day
      {"version:1.4.2 version:1.4.3",
       "The game manifest's signature is for version 1.4.3, but the manifest is "
       "version 1.4.2."},
      {"version:v1.4.2",
       "The game manifest's signature is for version v1.4.2, but the manifest is version "
       "1.4.2."},
      {"expires:2027-01-02",
       "The game manifest's signature expired on 2027-01-02: the content server offers "
       "an out-of-date game build."},
      {"expires:2027-02-29",
       "The game manifest's signature carries an expiry date that is not a date "
       "(YYYY-MM-DD): 2027-02-29"},
      {"expires:27-1-3",
       "The game manifest's signature carries an expiry date that is not a date "
       "(YYYY-MM-DD): 27-1-3"},
  };
  for (const auto& c : cases) {
    // An accepted comment becomes an empty string, so both outcomes go through one comparison.
    auto r = check_signed_manifest(c.comment, m, now);
    EXPECT_EQ(r ? "" : r.error(), c.error) << c.comment;
  }
}

// At an equal version the offered files must be those installed, by path, size and digest;
// otherwise one version number could stand for two different builds.
TEST(SignedManifestRules, AnUpdateAtTheInstalledVersionMayOnlyRepair) {
  const std::string a(64, 'a'), b(64, 'b'), upper_a(64, 'A');
  const GameManifest installed = manifest_of("1.0.0", {{"a.pak", "u", 1, a}, {"b.pak", "u", 2, b}});
  struct Case {
    const char* name;
    GameManifest offered;
    bool refused;
  };
  // The address may differ, and so may the letter case of a digest, as upper_a shows. A higher
  // version is free to change a digest and drop b.pak. At the same version, one changed digest,
  // one size of 9 in place of 1, or one added file is enough for a refusal.
  const std::vector<Case> cases = {
      {"the same files from elsewhere",
       manifest_of("1.0.0", {{"a.pak", "mirror", 1, upper_a}, {"b.pak", "u", 2, b}}), false},
      {"a newer version", manifest_of("1.1.0", {{"a.pak", "u", 1, b}}), false},
      {"another digest", manifest_of("1.0.0", {{"a.pak", "u", 1, b}, {"b.pak", "u", 2, b}}), true},
      {"another size", manifest_of("1.0.0", {{"a.pak", "u", 9, a}, {"b.pak", "u", 2, b}}), true},
      {"a file more",
       manifest_of("1.0.0", {{"a.pak", "u", 1, a}, {"b.pak", "u", 2, b}, {"c.pak", "u", 1, a}}), true},
  };
  for (const auto& c : cases) {
    auto r = check_same_version_files(installed, c.offered);
    // The result is negated because `refused` is true where an error is expected.
    EXPECT_EQ(!r, c.refused) << c.name;
    if (!r) {
      EXPECT_EQ(r.error(),
                "The game update offers version 1.0.0, the installed version, with other files than those "
                "installed: it is refused.");
    }
  }
}

}  // namespace
}  // namespace hm::test
