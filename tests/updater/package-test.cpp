// From a verified update file to the installer's command line.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "support.h"
#include "updater/installer-command.h"
#include "updater/package.h"

namespace hm::test {
namespace {

using updater::installer_command;
using updater::PackageKind;
using updater::prepare_package;

const fs::path kMsi = fs::path(HM_UPDATER_FIXTURES) / "launcher-update.msi";
const fs::path kExe = fs::path(HM_UPDATER_FIXTURES) / "launcher-setup.exe";

// Bytes that do not compress.
std::string noise(std::size_t n) {
  std::string s(n, '\0');
  std::uint32_t x = 2463534242u;
  for (auto& c : s) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    c = static_cast<char>(x);
  }
  return s;
}

class Packages : public Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    set_env("TMPDIR", (root / "tmp").string());
    fs::create_directories(root / "tmp");
  }
  // A zip made by the zip program from `files` (name, content); `-0` stores instead of deflating.
  std::string make_zip(const std::vector<std::pair<std::string, std::string>>& files, bool store = false) {
    const auto dir = root / "zip-src";
    fs::remove_all(dir);
    std::vector<std::string> args{"-q", "-r"};
    if (store) args.push_back("-0");
    args.push_back((root / "out.zip").string());
    for (const auto& [name, content] : files) {
      write_file(dir / name, content);
      args.push_back(name);
    }
    fs::remove(root / "out.zip");
    const auto cwd = fs::current_path();
    fs::current_path(dir);
    auto run = run_program("/usr/bin/zip", args);
    fs::current_path(cwd);
    EXPECT_EQ(run.status, 0) << run.err;
    return read_file(root / "out.zip");
  }
};

TEST_F(Packages, KindComesFromTheFirstBytes) {
  const auto msi = read_file(kMsi);
  const auto exe = read_file(kExe);
  const auto readme = std::string(5000, 'r');
  struct Case {
    const char* what;
    std::string bytes;
    PackageKind kind;
    std::string name;  // the installer's path ends so
  } cases[] = {
      {"MSI built by wixl", msi, PackageKind::Msi, ".msi"},
      {"executable built by MinGW", exe, PackageKind::Exe, ".exe"},
      {"zip with the installer deep inside",
       make_zip({{"docs/readme.txt", readme}, {"bin/Launcher-Setup.EXE", exe}}), PackageKind::Exe,
       "bin/Launcher-Setup.EXE"},
      {"stored zip with an MSI", make_zip({{"launcher-update.msi", msi}}, true), PackageKind::Msi,
       "launcher-update.msi"},
  };
  for (const auto& c : cases) {
    auto p = prepare_package(c.bytes);
    ASSERT_TRUE(p) << c.what << ": " << p.error();
    EXPECT_EQ(p->kind, c.kind) << c.what;
    EXPECT_TRUE(p->path.generic_string().ends_with(c.name)) << p->path;
    EXPECT_TRUE(p->path.string().starts_with((root / "tmp" / "harrowmere-update-").string())) << p->path;
    EXPECT_EQ(read_file(p->path), c.kind == PackageKind::Msi ? msi : exe) << c.what;
  }
  // Two runs never share a folder.
  auto a = prepare_package(msi);
  auto b = prepare_package(msi);
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->path.parent_path(), b->path.parent_path());
}

TEST_F(Packages, StagedWhereOnlyTheOwnerCanReach) {
  // No umask to narrow what the code asks for.
  const mode_t old = ::umask(0);
  const auto exe = read_file(kExe);
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"MSI", read_file(kMsi)},
      {"executable", exe},
      {"zip with folders", make_zip({{"docs/deep/readme.txt", "r"}, {"bin/setup.exe", exe}})},
  };
  for (const auto& c : cases) {
    auto p = prepare_package(c.bytes);
    ASSERT_TRUE(p) << c.what << ": " << p.error();
    fs::path folder = p->path;
    while (folder.parent_path() != root / "tmp") folder = folder.parent_path();
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << c.what;
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
      ASSERT_EQ(::stat(e.path().c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 077, 0u) << c.what << ": " << e.path();
    }
    ASSERT_EQ(::stat(p->path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, p->kind == PackageKind::Exe ? 0700u : 0600u) << c.what;
  }
  ::umask(old);
}

TEST_F(Packages, FilesThatHoldNoInstallerAreRefused) {
  auto damaged = make_zip({{"setup.exe", noise(20000)}});
  damaged[damaged.find("setup.exe") + 2000] ^= 0x55;  // inside the compressed data
  struct Case {
    const char* what;
    std::string bytes;
    std::string error;
  } cases[] = {
      {"empty file", "", "invalid updater binary format"},
      {"text", "hello, installer", "invalid updater binary format"},
      {"PK without a record mark", "PKxx and more", "invalid updater binary format"},
      {"zip without an installer", make_zip({{"readme.txt", "read me"}, {"setup.exe.txt", "no"}}),
       "binary for the current target not found in the archive"},
      {"damaged zip", damaged, "invalid zip archive: "},
      {"zip cut short", make_zip({{"setup.exe", "MZ"}}).substr(0, 40), "invalid zip archive: "},
  };
  for (const auto& c : cases) {
    auto p = prepare_package(c.bytes);
    ASSERT_FALSE(p) << c.what;
    EXPECT_EQ(p.error().substr(0, c.error.size()), c.error) << c.what << ": " << p.error();
  }
  EXPECT_TRUE(fs::is_empty(root / "tmp")) << "nothing written for a refused file";
}

// Sizes in a zip are the archive's word: they are checked before anything is
// made that large in memory.
TEST_F(Packages, ZipEntriesMayNotInflatePastTheLimit) {
  // The central directory's uncompressed size (offset 24) of an entry made larger.
  auto declare = [](std::string zip, std::uint32_t size, int nth = 0) {
    auto at = zip.find("PK\x01\x02");
    for (int i = 0; i < nth; ++i) at = zip.find("PK\x01\x02", at + 1);
    EXPECT_NE(at, std::string::npos);
    for (int i = 0; i < 4; ++i) zip[at + 24 + i] = static_cast<char>((size >> (8 * i)) & 0xff);
    return zip;
  };
  const std::string one = make_zip({{"setup.exe", noise(5000)}});
  const std::string two = make_zip({{"a.txt", noise(5000)}, {"setup.exe", noise(5000)}});
  const std::string deflated = make_zip({{"setup.exe", std::string(5000, 'x')}});
  struct Case {
    const char* what;
    std::string bytes;
    std::string error;
  } cases[] = {
      {"one entry over 1 GiB", declare(one, (1u << 30) + 1),
       "invalid zip archive: entry `setup.exe` would take the unpacked contents past 1 GiB"},
      {"one entry near 4 GiB", declare(one, 0xfffffffe),
       "invalid zip archive: entry `setup.exe` would take the unpacked contents past 1 GiB"},
      {"entries together over 1 GiB", declare(two, (1u << 30) - 4999, 1),
       "invalid zip archive: entry `setup.exe` would take the unpacked contents past 1 GiB"},
      // A few kilobytes may not make the launcher set aside most of a gigabyte.
      {"entry larger than deflate can unpack", declare(deflated, (1u << 30) - 1),
       "invalid zip archive: entry `setup.exe` claims more than its compressed bytes can hold"},
  };
  for (const auto& c : cases) {
    auto p = prepare_package(c.bytes);
    ASSERT_FALSE(p) << c.what;
    EXPECT_EQ(p.error(), c.error) << c.what;
  }
}

TEST_F(Packages, ZipEntriesCannotEscapeTheirFolder) {
  const auto zip = root / "evil.zip";
  auto run = run_program("/usr/bin/python3", {"-c",
                                              "import zipfile,sys; z=zipfile.ZipFile(sys.argv[1],'w'); "
                                              "z.writestr('../../escaped.exe','MZ'); z.close()",
                                              zip.string()});
  ASSERT_EQ(run.status, 0) << run.err;
  auto p = prepare_package(read_file(zip));
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error(), "invalid zip archive: the entry `../../escaped.exe` points outside its folder");
  EXPECT_FALSE(fs::exists(root / "escaped.exe"));
}

// The launcher unpacks on Windows, where "\\" separates folders and a drive
// letter or root names another place, whatever the zip's own rules say.
TEST(ZipPlan, EntryNamesStayInsideTheFolderOnWindowsToo) {
  const std::vector<std::string> refused = {"..\\..\\escaped.exe",
                                            "sub\\..\\..\\escaped.exe",
                                            "..\\escaped.exe",
                                            "\\escaped.exe",
                                            "\\\\server\\share\\x.exe",
                                            "C:\\Windows\\x.dll",
                                            "C:x.dll",
                                            "c:/x.dll",
                                            "sub/D:x.dll",
                                            "a.msi:stream",
                                            "/escaped.exe",
                                            "../escaped.exe",
                                            "",
                                            "sub\\.."};
  for (const std::string& name : refused) {
    auto plan = updater::plan_zip({{name, "MZ"}, {"setup.msi", "msi"}});
    ASSERT_FALSE(plan) << "accepted " << name;
    EXPECT_EQ(plan.error(), "invalid zip archive: the entry `" + name + "` points outside its folder");
  }
  auto plan = updater::plan_zip({{"sub\\data\\a.dll", "MZ"}, {"./setup.msi", "msi"}});
  ASSERT_TRUE(plan) << plan.error();
  EXPECT_EQ(plan->paths, (std::vector<fs::path>{fs::path("sub") / "data" / "a.dll", "setup.msi"}));
  EXPECT_EQ(plan->installer, 1u);
}

TEST_F(Packages, NoTemporaryFolderIsReported) {
  block_folder(root / "tmp");
  auto p = prepare_package(read_file(kMsi));
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error(), "failed to create temporary directory");
}

TEST(InstallerCommand, HandsOverWithTheModeAndTheLauncherArguments) {
  const std::vector<std::string> launch = {"--install-game", "a b", "q\"x", ""};
  const std::string pkg = "C:\\Users\\Jo Doe\\Temp\\u.msi";
  struct Case {
    PackageKind kind;
    const char* mode;
    std::optional<std::string> system_folder;
    std::string program;
    std::vector<std::string> args;
  } cases[] = {
      {PackageKind::Msi,
       "passive",
       std::nullopt,
       "msiexec.exe",
       {"/i", "\"C:\\Users\\Jo Doe\\Temp\\u.msi\"", "/passive", "/promptrestart", "AUTOLAUNCHAPP=True",
        R"(LAUNCHAPPARGS="--install-game ""a b"" ""q\""x"" """"")"}},
      {PackageKind::Msi,
       "quiet",
       "C:\\Windows\\system32",
       "C:\\Windows\\system32\\msiexec.exe",
       {"/i", "\"C:\\Users\\Jo Doe\\Temp\\u.msi\"", "/quiet", "/promptrestart", "AUTOLAUNCHAPP=True",
        R"(LAUNCHAPPARGS="--install-game ""a b"" ""q\""x"" """"")"}},
      {PackageKind::Msi,
       "basicUi",
       std::nullopt,
       "msiexec.exe",
       {"/i", "\"C:\\Users\\Jo Doe\\Temp\\u.msi\"", "/qb+", "/promptrestart", "AUTOLAUNCHAPP=True",
        R"(LAUNCHAPPARGS="--install-game ""a b"" ""q\""x"" """"")"}},
      {PackageKind::Exe,
       "passive",
       "C:\\Windows\\system32",
       pkg,
       {"/P", "/R", "/UPDATE", "/ARGS", "--install-game", "\"a b\"", R"("q\"x")", "\"\""}},
      {PackageKind::Exe,
       "quiet",
       std::nullopt,
       pkg,
       {"/S", "/R", "/UPDATE", "/ARGS", "--install-game", "\"a b\"", R"("q\"x")", "\"\""}},
      {PackageKind::Exe,
       "basicUi",
       std::nullopt,
       pkg,
       {"/UPDATE", "/ARGS", "--install-game", "\"a b\"", R"("q\"x")", "\"\""}},
  };
  for (const auto& c : cases) {
    auto cmd = installer_command(c.kind, pkg, c.mode, launch, c.system_folder);
    ASSERT_TRUE(cmd) << c.mode;
    EXPECT_EQ(cmd->program, c.program);
    EXPECT_EQ(cmd->args, c.args) << c.mode;
  }
  auto none = installer_command(PackageKind::Msi, pkg, "passive", {}, std::nullopt);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->args.back(), "LAUNCHAPPARGS=\"\"");
  auto bad = installer_command(PackageKind::Msi, pkg, "silent", launch, std::nullopt);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "Unknown installer mode `silent` in the updater configuration");
}

TEST(InstallerCommand, QuotingSurvivesWindowsArgumentParsing) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"plain", "plain"},
      {"C:\\no\\spaces\\", "C:\\no\\spaces\\"},  // backslashes alone need nothing
      {"C:\\with space\\", "\"C:\\with space\\\\\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"a\\\"b", "\"a\\\\\\\"b\""},
      {"", "\"\""},
      {"tab\there", "\"tab\there\""},
  };
  for (const auto& c : cases) EXPECT_EQ(updater::quote_windows_arg(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace hm::test
