// The publishing tool: manifests the launcher reads back as written, the
// refusals, and signatures that Debian's minisign and the launcher accept.
#include <algorithm>
#include <sstream>

#include "game/game-manifest.h"
#include "game/manifest-fetch.h"
#include "support.h"
#include "updater/manifest.h"
#include "updater/minisign.h"

namespace hm::test {
namespace {

constexpr std::string_view kMsiMagic = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";

class PublishTest : public Sandbox {
 public:
  // Output and exit status of a shell command line.
  struct Run {
    int status = -1;
    std::string out;
    std::string err;
  };
  fs::path build() const { return root / "build"; }

  void make_game(std::uintmax_t exe_size = 1'000'001) {
    write_file_of_size(build() / "Demo" / "Binaries" / "Win64" / "Demo.exe", exe_size);
    write_file(build() / "Engine" / "Config" / "Base.ini", "[Core]\n");
    write_file(build() / "Demo" / "Content" / "Paks" / "Demo-Windows.pak", std::string(5000, 'p'));
  }

  Run publish(const std::vector<std::string>& args, const std::string& input = "") {
    std::vector<std::string> all = args;
    if (!input.empty()) {
      write_file(root / "stdin.txt", input);
      return run_shell("'" + std::string(HM_PUBLISH_BIN) + "'" + quoted(all) + " < '" +
                       (root / "stdin.txt").string() + "'");
    }
    return run_shell("'" + std::string(HM_PUBLISH_BIN) + "'" + quoted(all) + " < /dev/null");
  }

  static std::string quoted(const std::vector<std::string>& args) {
    std::string out;
    for (const auto& a : args) out += " '" + a + "'";
    return out;
  }

  Run run_shell(const std::string& line) {
    const std::string cmd =
        line + " > '" + (root / "out.txt").string() + "' 2> '" + (root / "err.txt").string() + "'";
    const int rc = std::system(cmd.c_str());
    return {WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, read_file(root / "out.txt"), read_file(root / "err.txt")};
  }

  // A zip archive at root/name holding `entries` (name, bytes) in this order.
  void make_zip(const std::string& name, const std::vector<std::pair<std::string, std::string>>& entries) {
    std::string script = "import os, sys, zipfile\nz = zipfile.ZipFile(sys.argv[1], 'w')\n";
    std::vector<std::string> args = {"-c", "", (root / name).string()};
    for (std::size_t i = 0; i < entries.size(); ++i) {
      script += "z.writestr(sys.argv[" + std::to_string(2 * i + 2) + "], os.fsencode(sys.argv[" +
                std::to_string(2 * i + 3) + "]))\n";
      args.push_back(entries[i].first);
      args.push_back(entries[i].second);
    }
    args[1] = script + "z.close()\n";
    auto run = run_program("/usr/bin/python3", args);
    ASSERT_EQ(run.status, 0) << run.err;
  }

  void minisign_keys(const std::string& name, const std::string& password) {
    const std::string keys =
        " -p '" + (root / (name + ".pub")).string() + "' -s '" + (root / (name + ".key")).string() + "'";
    const std::string cmd = password.empty() ? "minisign -G -W" + keys + " > /dev/null"
                                             : "printf '%s\\n%s\\n' '" + password + "' '" + password +
                                                   "' | minisign -G" + keys + " > /dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
};

TEST_F(PublishTest, GameManifestIsReadBackByTheLauncherInStableOrder) {
  make_game();
  auto run = publish({"game", build().string(), "--version", "1.2.3", "--url-base", "downloads/game/files"});
  ASSERT_EQ(run.status, 0) << run.err;
  auto manifest = parse_game_manifest(run.out);
  ASSERT_TRUE(manifest) << manifest.error();
  EXPECT_EQ(manifest->version, "1.2.3");
  EXPECT_EQ(manifest->executable, "Demo\\Binaries\\Win64\\Demo.exe");
  std::vector<std::string> paths;
  for (const auto& f : manifest->files) paths.emplace_back(f.path);
  EXPECT_EQ(paths,
            (std::vector<std::string>{"Demo\\Binaries\\Win64\\Demo.exe",
                                      "Demo\\Content\\Paks\\Demo-Windows.pak", "Engine\\Config\\Base.ini"}));
  EXPECT_EQ(manifest->files[2].url, "downloads/game/files/Engine/Config/Base.ini");
  EXPECT_EQ(manifest->files[2].size, 7u);
  EXPECT_EQ(manifest->files[2].sha256(), "d5361825b2cccd24835b7eb5ba570da874fb5bd536e502fadd85a8745b65f919");
  // The same build gives the same text.
  auto again =
      publish({"game", build().string(), "--version", "1.2.3", "--url-base", "downloads/game/files"});
  EXPECT_EQ(again.out, run.out);
}

TEST_F(PublishTest, RefusesWhatTheLauncherWouldRefuse) {
  struct Case {
    const char* name;
    std::function<void(PublishTest&)> arrange;
    std::vector<std::string> extra;
    const char* reason;
  };
  const std::vector<Case> cases = {
      {"missing folder",
       [](PublishTest& t) { fs::remove_all(t.build()); },
       {},
       "Game build folder not found"},
      {"small executable",
       [](PublishTest& t) { t.make_game(1'000'000); },
       {"--executable", "Demo/Binaries/Win64/Demo.exe"},
       "must be larger than 1,000,000 bytes"},
      {"no executable found",
       [](PublishTest& t) { t.make_game(1'000'000); },
       {},
       "No game executable the launcher would find"},
      {"executable elsewhere",
       [](PublishTest& t) { t.make_game(); },
       {"--executable", "Demo/Demo.exe"},
       "not where the manifest would say"},
      {"executable outside",
       [](PublishTest& t) { t.make_game(); },
       {"--executable", "../Demo.exe"},
       "would refuse the executable's path"},
      {"device name",
       [](PublishTest& t) {
         t.make_game();
         write_file(t.build() / "Engine" / "CON.txt", "x");
       },
       {},
       "would refuse this file"},
      {"trailing dot",
       [](PublishTest& t) {
         t.make_game();
         write_file(t.build() / "Engine" / "notes.", "x");
       },
       {},
       "would refuse this file"},
      {"not SemVer",
       [](PublishTest& t) { t.make_game(); },
       {"--version", "1.2"},
       "is not a Semantic Versioning version"},
      // A link publishes what it points at, perhaps from outside the build; a
      // linked folder would be left out and the game install incomplete.
      {"file link leading outside",
       [](PublishTest& t) {
         t.make_game();
         write_file(t.build().parent_path() / "outside.ini", "not the build's");
         fs::create_symlink(t.build().parent_path() / "outside.ini",
                            t.build() / "Engine" / "Config" / "Game.ini");
       },
       {},
       "The build folder holds a link; publish real files and folders only:"},
      {"linked folder",
       [](PublishTest& t) {
         t.make_game();
         write_file(t.build().parent_path() / "shared" / "Maps.pak", "maps");
         fs::create_directory_symlink(t.build().parent_path() / "shared",
                                      t.build() / "Demo" / "Content" / "Shared");
       },
       {},
       "The build folder holds a link; publish real files and folders only:"},
      {"names one file on Windows",
       [](PublishTest& t) {
         t.make_game();
         write_file(t.build() / "Demo" / "Content" / "Level.pak", "one");
         write_file(t.build() / "Demo" / "content" / "level.pak", "two");
       },
       {},
       "The build holds two files that are one file on Windows (their names differ only in letter case):"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(build());
    c.arrange(*this);
    std::vector<std::string> args = {"game", build().string(), "--url-base", "files"};
    if (std::find(c.extra.begin(), c.extra.end(), "--version") == c.extra.end()) {
      args.insert(args.end(), {"--version", "1.0.0"});
    }
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    auto run = publish(args);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
    EXPECT_TRUE(run.out.empty());
  }
}

TEST_F(PublishTest, UpdateSignaturesVerifyWithMinisignAndTheLauncher) {
  write_file(root / "Harrowmere_0.2.0_x64.msi", std::string(kMsiMagic) + std::string(100000, 'm'));
  struct Case {
    const char* name;
    const char* password;
  };
  for (const Case& c : {Case{"plain key", ""}, Case{"password-protected key", "correct horse"}}) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(minisign_keys("k", c.password));
    auto run =
        publish({"launcher", (root / "Harrowmere_0.2.0_x64.msi").string(), "--version", "0.2.0", "--url",
                 "https://cdn.example/Harrowmere_0.2.0_x64.msi", "--key", (root / "k.key").string(),
                 "--signature-out", (root / "pkg.minisig").string(), "--date", "2026-12-01T10:30:00Z"},
                std::string(c.password) + "\n");
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string verify = "minisign -V -p '" + (root / "k.pub").string() + "' -m '" +
                               (root / "Harrowmere_0.2.0_x64.msi").string() + "' -x '" +
                               (root / "pkg.minisig").string() + "' > /dev/null";
    EXPECT_EQ(std::system(verify.c_str()), 0);

    auto manifest = updater::read_update_manifest(run.out);
    ASSERT_TRUE(manifest) << manifest.error();
    EXPECT_EQ(manifest->version, "0.2.0");
    const auto pub = read_file(root / "k.pub");
    for (const char* key : {"windows-x86_64-msi", "windows-x86_64", "linux-x86_64"}) {
      const json::Value* entry = manifest->platforms->find(key);
      ASSERT_TRUE(entry) << key;
      EXPECT_EQ(entry->find("url")->as_string(), "https://cdn.example/Harrowmere_0.2.0_x64.msi");
      std::string pub_b64;
      {
        auto enc = run_shell("base64 -w0 '" + (root / "k.pub").string() + "'");
        pub_b64 = enc.out;
      }
      auto comment = updater::verify_minisign(pub_b64, entry->find("signature")->as_string(),
                                              read_file(root / "Harrowmere_0.2.0_x64.msi"));
      ASSERT_TRUE(comment) << comment.error();
      // The signed comment names the version, which the launcher holds the manifest to.
      EXPECT_NE(comment->find("\tversion:0.2.0\t"), std::string::npos) << *comment;
    }
    if (*c.password) {
      // The key's scrypt costs seconds: the wrong password is tried here, on the same key.
      auto wrong = publish({"launcher", (root / "Harrowmere_0.2.0_x64.msi").string(), "--version", "0.2.0",
                            "--url", "https://cdn.example/p.msi", "--key", (root / "k.key").string()},
                           "wrong password\n");
      EXPECT_EQ(wrong.status, 1);
      EXPECT_NE(wrong.err.find("Wrong password for that secret key."), std::string::npos) << wrong.err;
    }
    fs::remove(root / "k.key");
    fs::remove(root / "k.pub");
  }
}

// With --key the manifest's exact bytes are signed beside it: minisign
// verifies the signature, and so does the launcher, which holds the manifest
// to the version and last day the trusted comment names.
TEST_F(PublishTest, GameManifestSignaturesVerifyWithMinisignAndTheLauncher) {
  make_game();
  ASSERT_NO_FATAL_FAILURE(minisign_keys("k", "correct horse"));
  write_file(root / "password.txt", "correct horse\n");
  const fs::path out = root / "www" / "manifest.json";
  fs::create_directories(out.parent_path());
  auto run = publish({"game", build().string(), "--version", "1.2.3", "--url-base", "files", "--key",
                      (root / "k.key").string(), "--password-file", (root / "password.txt").string(),
                      "--expires", "2999-12-31", "--out", out.string()});
  ASSERT_EQ(run.status, 0) << run.err;
  auto unsigned_run = publish({"game", build().string(), "--version", "1.2.3", "--url-base", "files"});
  EXPECT_EQ(read_file(out) + "\n", unsigned_run.out) << "signing changes nothing in the manifest";

  auto verified = run_shell("minisign -V -p '" + (root / "k.pub").string() + "' -m '" + out.string() + "'");
  ASSERT_EQ(verified.status, 0) << verified.err;
  EXPECT_NE(verified.out.find("\tfile:manifest.json\tversion:1.2.3\texpires:2999-12-31\t"), std::string::npos)
      << verified.out;

  const std::string pub_b64 = run_shell("base64 -w0 '" + (root / "k.pub").string() + "'").out;
  auto comment = updater::verify_minisign_text(pub_b64, read_file(out.string() + ".minisig"), read_file(out));
  ASSERT_TRUE(comment) << comment.error();
  auto manifest = parse_game_manifest(read_file(out));
  ASSERT_TRUE(manifest) << manifest.error();
  auto checked = check_signed_manifest(*comment, *manifest, std::chrono::system_clock::now());
  EXPECT_TRUE(checked) << checked.error();
}

TEST_F(PublishTest, GameSigningRefusals) {
  make_game();
  ASSERT_NO_FATAL_FAILURE(minisign_keys("open", ""));
  const std::string out = (root / "manifest.json").string();
  const std::vector<std::string> game = {"game", build().string(), "--version", "1.0.0", "--url-base", "f"};
  struct Case {
    const char* name;
    std::vector<std::string> extra;
    int status;
    const char* reason;
  };
  const std::vector<Case> cases = {
      {"no file to sign beside", {"--key", (root / "open.key").string()}, 2, "game --key needs --out"},
      {"an expiry without a key", {"--expires", "2999-12-31", "--out", out}, 2, "game --expires needs --key"},
      {"an expiry that is no date",
       {"--key", (root / "open.key").string(), "--expires", "2999-02-30", "--out", out},
       1,
       "--expires takes a date written YYYY-MM-DD: 2999-02-30"},
      {"an expiry that has passed",
       {"--key", (root / "open.key").string(), "--expires", "2020-01-01", "--out", out},
       1,
       "The expiry date 2020-01-01 has passed: launchers would refuse the manifest."},
      {"unreadable key",
       {"--key", (root / "missing.key").string(), "--out", out},
       1,
       "The secret key cannot be read."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = game;
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    auto run = publish(args);
    EXPECT_EQ(run.status, c.status);
    EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(out));
    EXPECT_FALSE(fs::exists(out + ".minisig"));
  }
}

// At a terminal the password is not shown as it is typed, and the tool that
// holds the key leaves no core file behind if it crashes.
TEST_F(PublishTest, ThePasswordIsNotEchoedAndNoCoreIsDumped) {
  write_file(root / "p.msi", std::string(kMsiMagic) + "rest");
  ASSERT_NO_FATAL_FAILURE(minisign_keys("k", "correct horse"));
  auto run =
      run_program("/usr/bin/python3", {HM_PUBLISH_TEST_DIR "/on-a-terminal.py", "Password: ", "correct horse",
                                       HM_PUBLISH_BIN, "launcher", (root / "p.msi").string(), "--version",
                                       "0.2.0", "--url", "https://cdn.example/p.msi", "--key",
                                       (root / "k.key").string(), "--out", (root / "latest.json").string()});
  ASSERT_EQ(run.status, 0) << run.err;
  std::istringstream lines(run.out);
  std::string status, core, transcript;
  std::getline(lines, status);
  std::getline(lines, core);
  std::getline(lines, transcript);
  EXPECT_EQ(status, "0") << transcript;
  EXPECT_NE(transcript.find("Password: "), std::string::npos) << transcript;
  EXPECT_EQ(transcript.find("correct"), std::string::npos) << "the password was echoed: " << transcript;
  EXPECT_EQ(core.substr(0, 18), "Max core file size");
  EXPECT_NE(core.find(" 0 "), std::string::npos) << core;
  EXPECT_EQ(core.find("unlimited"), std::string::npos) << core;
  EXPECT_TRUE(fs::exists(root / "latest.json")) << "signed with the typed password";
}

TEST_F(PublishTest, UpdateRefusals) {
  write_file(root / "good.msi", std::string(kMsiMagic) + "rest");
  write_file(root / "plain.txt", "not a package");
  ASSERT_NO_FATAL_FAILURE(minisign_keys("open", ""));
  const std::string msi = std::string(kMsiMagic) + "rest";
  make_zip("outside.zip", {{"../setup.msi", msi}});
  make_zip("two.zip", {{"Setup.exe", "MZ"}, {"setup.msi", msi}});
  make_zip("exe.zip", {{"Setup.exe", "MZ"}});
  make_zip("clash.zip", {{"setup.msi", msi}, {"a.dll", "1"}, {"A.DLL", "2"}});
  make_zip("good.zip", {{"setup.msi", msi}, {"a.dll", "1"}});
  struct Case {
    const char* name;
    std::string package;
    std::string key;
    std::string version;
    std::string input;
    const char* reason;
  };
  const std::vector<Case> cases = {
      {"unreadable key", "good.msi", "missing.key", "0.2.0", "", "The secret key cannot be read."},
      {"missing package", "missing.msi", "open.key", "0.2.0", "", "The launcher package cannot be read."},
      {"not a package", "plain.txt", "open.key", "0.2.0", "", "neither an MSI package nor a zip archive"},
      {"not SemVer", "good.msi", "open.key", "v-two", "", "is not a Semantic Versioning version"},
      // Zips the launcher would refuse, or read otherwise than the tool.
      {"zip entry outside", "outside.zip", "open.key", "0.2.0", "",
       "The launcher would refuse this zip archive: invalid zip archive: the entry `../setup.msi` points "
       "outside its folder"},
      {"exe before the msi", "two.zip", "open.key", "0.2.0", "",
       "The launcher package is a zip archive with more than one installer in it; the launcher would run "
       "only "
       "the first:\n  Setup.exe\n  setup.msi"},
      {"only an exe", "exe.zip", "open.key", "0.2.0", "",
       "The launcher package is a zip archive without an MSI package in it."},
      {"one file on Windows", "clash.zip", "open.key", "0.2.0", "",
       "The launcher package is a zip archive with two entries that are one file on Windows:\n  a.dll\n  "
       "A.DLL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto run = publish({"launcher", (root / c.package).string(), "--version", c.version, "--url",
                        "https://cdn.example/p.msi", "--key", (root / c.key).string()},
                       c.input);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
  }
  // A zip with one MSI package and other files is published.
  auto good = publish({"launcher", (root / "good.zip").string(), "--version", "0.2.0", "--url",
                       "https://cdn.example/p.zip", "--key", (root / "open.key").string()});
  EXPECT_EQ(good.status, 0) << good.err;
}

TEST_F(PublishTest, HelpAndUsage) {
  auto help = publish({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("hm-publish game BUILD_FOLDER"), std::string::npos);
  auto bad = publish({"game", build().string()});
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.err.find("game needs --version"), std::string::npos) << bad.err;
}

}  // namespace
}  // namespace hm::test
