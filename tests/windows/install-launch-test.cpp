// The whole road under Wine through launcher-cli.exe: install over WinHTTP
// from the loopback server (SHA-256 by CNG), then launch the installed game
// with CreateProcessW.
#include <windows.h>

#include <chrono>
#include <functional>
#include <map>
#include <random>
#include <thread>

#include "build-machine-link.h"
#include "desktop-shell.h"
#include "game/install-locations.h"
#include "platform/elevation.h"
#include "platform/platform.h"
#include "support.h"
#include "system-program.h"

namespace hm::test {
namespace {

class InstallAndLaunch : public Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    std::string port = read_file(fs::path(HM_HTTP_STATE) / "port");
    ASSERT_FALSE(port.empty()) << "the loopback HTTP server is not running (it is started by CTest)";
    std::random_device rd;
    id = "build-" + std::to_string(rd());
    www = fs::path(HM_HTTP_STATE) / "www" / id;
    base = "http://127.0.0.1:" + port + "/files/" + id;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(www, ec);
    Sandbox::TearDown();
  }

  std::string id;
  fs::path www;
  std::string base;
};

TEST_F(InstallAndLaunch, InstallsVerifiesAndStartsTheGame) {
  const std::string exe_path = "MyProject/Binaries/Win64/MyProject-Win64-Shipping.exe";
  const std::string game = read_file(HM_FAKE_PROGRAM);
  ASSERT_GT(game.size(), 1'000'000u);
  const std::string pak(5'000'000, 'p');
  struct File {
    std::string path;
    const std::string* bytes;
  };
  json::Value files = json::Value::array();
  for (const File& f : {File{exe_path, &game}, File{"MyProject/Content/Paks/data.pak", &pak},
                        File{"Engine/Binaries/ThirdParty/readme.txt", &id}}) {
    write_file(www / "game" / f.path, *f.bytes);
    json::Value entry = json::Value::object();
    entry.set("path", f.path);
    entry.set("url", "game/" + f.path);
    entry.set("size", static_cast<std::uint64_t>(f.bytes->size()));
    entry.set("sha256", sha256_hex(*f.bytes));
    files.push(std::move(entry));
  }
  json::Value manifest = json::Value::object();
  manifest.set("version", "1.4.2");
  manifest.set("executable", exe_path);
  manifest.set("files", std::move(files));
  write_file(www / "manifest.json", json::write_pretty(manifest));

  const fs::path install_root = root / "Games" / "Harrowmere";
  json::Value args = json::Value::object();
  args.set("manifestUrl", base + "/manifest.json");
  args.set("cdnBaseUrl", base);
  args.set("installRoot", platform::path_to_text(install_root));
  CliRun install = run_cli({"install_game", json::write_compact(args)});
  ASSERT_TRUE(install.ok()) << install.out << install.err;
  EXPECT_EQ(install.ok()->as_string(), platform::path_to_text(install_root));
  EXPECT_EQ(read_file(install_root / "MyProject" / "Content" / "Paks" / "data.pak"), pak);
  EXPECT_EQ(read_file(install_root / exe_path), game);
  auto events = install.events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().find("payload")->find("phase")->as_string(), "complete") << install.out;

  CliRun status = run_cli({"get_game_install_status"});
  ASSERT_TRUE(status.ok()) << status.out << status.err;
  EXPECT_TRUE(status.ok()->find("installed")->as_bool()) << status.out;

  // The game is started with its session, then the launcher asks to exit.
  const fs::path record = root / "record.json";
  json::Value session = json::Value::object();
  session.set("authToken", "token");
  session.set("uid", "player-1");
  session.set("email", "p@example.com");
  session.set("issuedAt", 1700000000);
  json::Value launch = json::Value::object();
  launch.set("gameInstallPath", platform::path_to_text(install_root));
  launch.set("session", std::move(session));
  CliRun run = run_cli({"launch_game", json::write_compact(launch)},
                       {{"HM_RECORD_FILE", platform::path_to_text(record)}});
  EXPECT_EQ(run.exit_code(), 0) << run.out << run.err;
  std::string line;
  for (int i = 0; i < 250 && line.empty(); ++i) {
    line = read_file(record);
    if (line.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  auto rec = json::parse(line.substr(0, line.find('\n')));
  ASSERT_TRUE(rec) << line;
  EXPECT_EQ(rec->find("args")->items().front().as_string(), "-Uid=player-1");
  EXPECT_EQ(rec->find("cwd")->as_string(), platform::path_to_text(install_root));
  const fs::path session_file = data_folder() / "session.json";
  EXPECT_EQ(rec->find("session")->as_string(), platform::path_to_text(session_file));
}

// The default root however it is spelled (letter case, a trailing separator)
// is the default root: the record is part of that install, and failing to
// write it fails the install.
TEST_F(InstallAndLaunch, TheDefaultRootIsKnownHoweverItIsSpelled) {
  const std::string game = read_file(HM_FAKE_PROGRAM);
  const std::string exe_path = "MyProject/Binaries/Win64/MyProject-Win64-Shipping.exe";
  write_file(www / "game" / exe_path, game);
  json::Value entry = json::Value::object();
  entry.set("path", exe_path);
  entry.set("url", "game/" + exe_path);
  entry.set("size", static_cast<std::uint64_t>(game.size()));
  entry.set("sha256", sha256_hex(game));
  json::Value files = json::Value::array();
  files.push(std::move(entry));
  json::Value manifest = json::Value::object();
  manifest.set("version", "1.0");
  manifest.set("executable", exe_path);
  manifest.set("files", std::move(files));
  write_file(www / "manifest.json", json::write_pretty(manifest));
  // The record's place is taken by a folder: the write fails.
  fs::create_directories(default_install_root() / ".install-record.json");

  std::string upper = platform::path_to_text(default_install_root());
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const std::string& spelled : {upper, platform::path_to_text(default_install_root()) + "\\"}) {
    json::Value args = json::Value::object();
    args.set("manifestUrl", base + "/manifest.json");
    args.set("cdnBaseUrl", base);
    args.set("installRoot", spelled);
    CliRun install = run_cli({"install_game", json::write_compact(args)});
    ASSERT_TRUE(install.error()) << spelled << ": " << install.out << install.err;
    EXPECT_FALSE(install.error()->empty());
  }
}

// The road of an install into the machine's Program Files: a launcher with
// the player's rights fails the write test, the player answers OK, PowerShell
// is asked to start the launcher elevated with the marker, and the marked
// copy, elevated, installs there by itself from its configured content server.
TEST_F(InstallAndLaunch, TheElevatedRelaunchRoadEndsInTheMarkedCopysInstall) {
  const std::string game = read_file(HM_FAKE_PROGRAM);
  const std::string exe_path = "MyProject/Binaries/Win64/MyProject-Win64-Shipping.exe";
  write_file(www / "game" / exe_path, game);
  json::Value entry = json::Value::object();
  entry.set("path", exe_path);
  entry.set("url", "game/" + exe_path);
  entry.set("size", static_cast<std::uint64_t>(game.size()));
  entry.set("sha256", sha256_hex(game));
  json::Value files = json::Value::array();
  files.push(std::move(entry));
  json::Value manifest = json::Value::object();
  manifest.set("version", "1.4.2");
  manifest.set("executable", exe_path);
  manifest.set("files", std::move(files));
  write_file(www / "downloads" / "game" / "manifest.json", json::write_pretty(manifest));
  const fs::path machine_root = *platform::program_files_folder() / "Harrowmere" / "game";
  struct Removed {
    fs::path folder;
    ~Removed() {
      std::error_code ec;
      fs::remove_all(folder, ec);
    }
  } removed{machine_root};
  ASSERT_FALSE(fs::exists(machine_root)) << "left by an earlier run";

  // The player's launcher: its Program Files (the variable's) cannot be written.
  write_file(program_files() / "Harrowmere", "a file where the folder would be");
  const fs::path shell_record = root / "powershell.jsonl";
  const SystemProgram powershell(fs::path("WindowsPowerShell") / "v1.0" / "powershell.exe", HM_FAKE_PROGRAM);
  CliRun asked = run_cli({"--dialog", "ok", "prepare_game_install", "--", "a"},
                         {{"HM_RECORD_FILE", platform::path_to_text(shell_record)}});
  ASSERT_EQ(asked.dialogs().size(), 1u) << asked.out << asked.err;
  EXPECT_EQ(text_of(asked.dialogs()[0], "title"), "Administrator permission required");
  EXPECT_EQ(asked.exit_code(), std::optional<int>(0));
  std::vector<json::Value> started;
  for (int i = 0; i < 250 && started.empty(); ++i) {
    started = read_json_lines(shell_record);
    if (started.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_EQ(started.size(), 1u);
  std::vector<std::string> shell_args;
  for (const json::Value& a : started[0].find("args")->items()) shell_args.push_back(a.as_string());
  EXPECT_EQ(shell_args,
            (std::vector<std::string>{"-NoProfile", "-WindowStyle", "Hidden", "-Command",
                                      "Start-Process -FilePath '" +
                                          platform::path_to_text(fs::path(HM_LAUNCHER_CLI).make_preferred()) +
                                          "' -ArgumentList 'a', '--install-game' -Verb RunAs"}));

  // The copy the system starts elevated, with those arguments: it sees the
  // marker, its write test passes, and it installs from its own server.
  platform::override_process_elevated(true);
  const DesktopShell shell(HM_FAKE_SHELL);
  ASSERT_TRUE(shell.ready());
  json::Value config = json::Value::object();
  config.set("contentBaseUrl", base);
  write_file(root / "config.json", json::write_compact(config));
  json::Value install = json::Value::object();
  install.set("manifestUrl", base + "/downloads/game/manifest.json");
  install.set("cdnBaseUrl", base);
  install.set("installRoot", platform::path_to_text(machine_root));
  CliRun marked = run_cli({"--config", platform::path_to_text(root / "config.json"), "get_launch_args",
                           "--then", "prepare_game_install", "--then", "install_game",
                           json::write_compact(install), "--", "a", "--install-game"});
  ASSERT_EQ(marked.status, 0) << marked.out << marked.err;
  std::vector<std::string> answers;
  for (const json::Value& line : marked.lines) {
    if (const json::Value* ok = line.find("ok")) answers.push_back(json::write_compact(*ok));
  }
  ASSERT_EQ(answers.size(), 3u) << marked.out;
  EXPECT_EQ(answers[0], R"(["a","--install-game"])");
  EXPECT_EQ(answers[1], R"({"action":"proceed","install_root":)" +
                            json::write_compact(json::Value(platform::path_to_text(machine_root))) + "}");
  EXPECT_EQ(answers[2], json::write_compact(json::Value(platform::path_to_text(machine_root))));
  EXPECT_TRUE(marked.dialogs().empty());
  EXPECT_EQ(read_file(machine_root / exe_path), game);
  EXPECT_TRUE(fs::exists(machine_root / ".install-record.json"));

  // The same copy refuses an install the page chose itself.
  json::Value elsewhere = json::Value::object();
  elsewhere.set("manifestUrl", base + "/downloads/game/manifest.json");
  elsewhere.set("cdnBaseUrl", base);
  elsewhere.set("installRoot", platform::path_to_text(root / "Games"));
  CliRun refused = run_cli({"--config", platform::path_to_text(root / "config.json"), "install_game",
                            json::write_compact(elsewhere)});
  ASSERT_TRUE(refused.error()) << refused.out;
  EXPECT_TRUE(refused.error()->starts_with("This launcher runs as administrator.")) << *refused.error();
  EXPECT_FALSE(fs::exists(root / "Games"));
}

TEST_F(InstallAndLaunch, PathsOfMoreThanThreeHundredCharactersInstall) {
  // The project folder's name alone takes the executable's folder past 260
  // characters; the data file lies deeper still.
  const std::string project = "Project" + std::string(200, 'p');
  const std::string exe_path = project + "/Binaries/Win64/Game.exe";
  const std::string data_path =
      project + "/Content/" + std::string(60, 'c') + "/" + std::string(60, 'd') + ".pak";
  const std::string game = read_file(HM_FAKE_PROGRAM);
  json::Value files = json::Value::array();
  for (const auto& [path, bytes] :
       {std::pair{exe_path, &game}, std::pair{data_path, const_cast<const std::string*>(&id)}}) {
    // The server's copy lives under short names.
    const std::string served = "f" + std::to_string(files.items().size());
    write_file(www / served, *bytes);
    json::Value entry = json::Value::object();
    entry.set("path", path);
    entry.set("url", served);
    entry.set("size", static_cast<std::uint64_t>(bytes->size()));
    entry.set("sha256", sha256_hex(*bytes));
    files.push(std::move(entry));
  }
  json::Value manifest = json::Value::object();
  manifest.set("version", "1.0.0");
  manifest.set("executable", exe_path);
  manifest.set("files", std::move(files));
  write_file(www / "manifest.json", json::write_pretty(manifest));

  const fs::path install_root = root / "Games";
  const fs::path deepest = install_root / platform::path_from_text(data_path);
  ASSERT_GT(platform::path_to_text(deepest).size(), 300u);
  json::Value args = json::Value::object();
  args.set("manifestUrl", base + "/manifest.json");
  args.set("cdnBaseUrl", base);
  args.set("installRoot", platform::path_to_text(install_root));
  CliRun install = run_cli({"install_game", json::write_compact(args)});
  ASSERT_TRUE(install.ok()) << install.out << install.err;
  auto data = platform::read_file(deepest);
  ASSERT_TRUE(data) << data.error();
  EXPECT_EQ(*data, id);

  // Discovery lists the long executable folder.
  auto exe = find_game_exe(install_root);
  ASSERT_TRUE(exe);
  EXPECT_EQ(*exe, install_root / project / "Binaries" / "Win64" / "Game.exe");
  CliRun status = run_cli({"get_game_install_status"});
  ASSERT_TRUE(status.ok()) << status.out << status.err;
  EXPECT_TRUE(status.ok()->find("installed")->as_bool()) << status.out;
}

// Every file and folder under `folder`, with the files' digests.
std::map<std::string, std::string> snapshot(const fs::path& folder) {
  std::map<std::string, std::string> seen;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    const std::string name = platform::path_to_text(e.path().lexically_relative(folder));
    seen[name] = e.is_directory() ? "folder" : sha256_hex(read_file(e.path()));
  }
  return seen;
}

// Links standing inside the install folder are never followed. Wine makes no
// Windows links (its CreateSymbolicLinkW does nothing); a link made on the
// build machine stands in for one, and Wine shows it as the place it points
// at, which the install refuses as it lies outside the folder it opened. Hard
// links are Wine's own.
TEST_F(InstallAndLaunch, LinksInsideTheInstallFolderAreRefusedAndNothingOutsideChanges) {
  ASSERT_FALSE(unix_path(root).empty()) << "not running under Wine";
  auto make_link = [](const fs::path& link, const fs::path& target) {
    ASSERT_EQ(make_build_machine_link(link, target), "made");
  };

  const std::string pak_path = "Game/Content/a.pak";
  const std::string exe_path = "MyProject/Binaries/Win64/MyProject-Win64-Shipping.exe";
  const std::string game(1'200'000, 'g');
  const std::string pak(70'000, 'p');
  json::Value files = json::Value::array();
  for (const auto& [path, bytes] : {std::pair{pak_path, &pak}, std::pair{exe_path, &game}}) {
    write_file(www / "game" / path, *bytes);
    json::Value entry = json::Value::object();
    entry.set("path", path);
    entry.set("url", "game/" + path);
    entry.set("size", static_cast<std::uint64_t>(bytes->size()));
    entry.set("sha256", sha256_hex(*bytes));
    files.push(std::move(entry));
  }
  json::Value manifest = json::Value::object();
  manifest.set("version", "1.0.0");
  manifest.set("executable", exe_path);
  manifest.set("files", std::move(files));
  write_file(www / "manifest.json", json::write_pretty(manifest));

  const fs::path outside = root / "outside";
  const fs::path games = root / "games";
  struct Case {
    std::string name;
    std::function<void(const fs::path& install_root)> arrange;
    std::optional<fs::path> refused;  // relative to the install root; none: the install succeeds
  };
  const std::vector<Case> cases = {
      {"a file link at an entry's path",
       [&](const fs::path& r) {
         fs::create_directories(r / "Game" / "Content");
         make_link(r / "Game" / "Content" / "a.pak", outside / "victim.dll");
       },
       fs::path("Game") / "Content" / "a.pak"},
      {"a folder link as the entry's parent",
       [&](const fs::path& r) {
         fs::create_directories(r / "Game");
         make_link(r / "Game" / "Content", outside / "folder");
       },
       fs::path("Game") / "Content"},
      {"a hard link at the executable's path",
       [&](const fs::path& r) {
         fs::create_directories((r / exe_path).parent_path());
         ASSERT_TRUE(::CreateHardLinkW((r / exe_path).wstring().c_str(),
                                       (outside / "victim.dll").wstring().c_str(), nullptr));
       },
       fs::path(exe_path).make_preferred()},
      {"a link at the old write-test name",
       [&](const fs::path& r) {
         fs::create_directories(r);
         make_link(r / ".hm-write-test", outside / "victim.dll");
       },
       std::nullopt},
      {"the install root itself a link",
       [&](const fs::path& r) {
         fs::create_directories(games / "real");
         make_link(r, games / "real");
       },
       std::nullopt},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(outside / "victim.dll", "the bytes of a file outside");
    write_file(outside / "folder" / "kept.txt", "kept");
    const fs::path install_root = games / ("Harrowmere" + std::to_string(n++));
    fs::create_directories(games);
    c.arrange(install_root);
    const auto before = snapshot(outside);

    json::Value args = json::Value::object();
    args.set("manifestUrl", base + "/manifest.json");
    args.set("cdnBaseUrl", base);
    args.set("installRoot", platform::path_to_text(install_root));
    CliRun install = run_cli({"install_game", json::write_compact(args)});
    EXPECT_EQ(snapshot(outside), before);
    if (c.refused) {
      ASSERT_TRUE(install.error()) << install.out << install.err;
      EXPECT_EQ(*install.error(), "Refusing to install through a link inside the game install folder:\n  " +
                                      platform::path_to_text(install_root / *c.refused) +
                                      "\n\nRemove the link or choose another folder.");
    } else {
      ASSERT_TRUE(install.ok()) << install.out << install.err;
      EXPECT_EQ(read_file(install_root / pak_path), pak);
      EXPECT_EQ(read_file(install_root / exe_path), game);
    }
  }
  EXPECT_EQ(read_file(games / "real" / pak_path), pak);
}

}  // namespace
}  // namespace hm::test
