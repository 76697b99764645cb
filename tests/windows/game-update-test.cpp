// Game updates under Wine through launcher-cli.exe, against the loopback
// server: a running game refuses the update; then only what changed is
// fetched, what was dropped goes and the player's files stay; a cut download
// leaves the old build and is not fetched again where it verified; the
// repair; a path that leaves the root; the uninstall.
#include <windows.h>

#include <chrono>
#include <map>
#include <random>
#include <thread>

#include "platform/platform.h"
#include "support.h"

namespace hm::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kExe = "MyProject/Binaries/Win64/MyProject-Win64-Shipping.exe";

class GameUpdate : public Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    port = read_file(fs::path(HM_HTTP_STATE) / "port");
    ASSERT_FALSE(port.empty()) << "the loopback HTTP server is not running (it is started by CTest)";
    std::random_device rd;
    id = "update-" + std::to_string(rd());
    www = fs::path(HM_HTTP_STATE) / "www" / id;
    base = "http://127.0.0.1:" + port + "/files/" + id;
    game = read_file(HM_FAKE_PROGRAM);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(www, ec);
    Sandbox::TearDown();
  }

  // path → bytes; a url other than the usual one is given with "@url" after the path.
  void publish(const std::string& version, const std::map<std::string, std::string>& files,
               const std::map<std::string, std::string>& urls = {}) {
    json::Value list = json::Value::array();
    for (const auto& [path, bytes] : files) {
      write_file(www / version / path, bytes);
      json::Value entry = json::Value::object();
      entry.set("path", path);
      entry.set("url", urls.contains(path) ? urls.at(path) : version + "/" + path);
      entry.set("size", static_cast<std::uint64_t>(bytes.size()));
      entry.set("sha256", sha256_hex(bytes));
      list.push(std::move(entry));
    }
    json::Value m = json::Value::object();
    m.set("version", version);
    m.set("executable", kExe);
    m.set("files", std::move(list));
    write_file(www / "manifest.json", json::write_pretty(m));
  }

  std::string args(bool verify = false) {
    json::Value a = json::Value::object();
    a.set("manifestUrl", base + "/manifest.json");
    a.set("cdnBaseUrl", base);
    if (verify) a.set("verify", true);
    return json::write_compact(a);
  }

  // The files the run fetched, from its "downloading" events.
  static std::vector<std::string> fetched(const CliRun& run) {
    std::vector<std::string> paths;
    for (const auto& e : run.events()) {
      const json::Value& p = *e.find("payload");
      const std::string message = text_of(p, "message");
      if (text_of(p, "phase") != "downloading") continue;
      const std::string path = message.substr(12, message.size() - 12 - 3);  // "Downloading " … "…"
      if (paths.empty() || paths.back() != path) paths.push_back(path);
    }
    return paths;
  }

  std::map<std::string, std::string> files_in(const fs::path& folder) {
    std::map<std::string, std::string> seen;
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
      if (it->path().filename().string().starts_with(".")) {
        if (it->is_directory()) it.disable_recursion_pending();
        continue;
      }
      if (it->is_regular_file())
        seen[it->path().lexically_relative(folder).generic_string()] = read_file(it->path());
    }
    return seen;
  }

  std::string port, id, base, game;
  fs::path www;
};

TEST_F(GameUpdate, ARunningGameRefusesTheUpdateThenOnlyWhatChangedIsFetchedAndTheRestHolds) {
  const std::map<std::string, std::string> v1 = {{kExe, game},
                                                 {"Game/Paks/a.pak", std::string(300'000, 'a')},
                                                 {"Game/Paks/b.pak", std::string(200'000, 'b')},
                                                 {"Game/Movies/c.bk2", std::string(100'000, 'c')}};
  publish("1.0", v1);
  const fs::path install_root = root / "Games" / "Harrowmere";
  json::Value install_args = json::Value::object();
  install_args.set("manifestUrl", base + "/manifest.json");
  install_args.set("cdnBaseUrl", base);
  install_args.set("installRoot", platform::path_to_text(install_root));
  CliRun install = run_cli({"install_game", json::write_compact(install_args)});
  ASSERT_TRUE(install.ok()) << install.out << install.err;
  write_file(install_root / "Saved" / "slot1.sav", "the player's save");

  auto v2 = v1;
  v2["Game/Paks/b.pak"] = std::string(250'000, 'B');
  v2["Game/Paks/d.pak"] = std::string(50'000, 'd');
  v2.erase("Game/Movies/c.bk2");
  auto expected_v1 = v1;
  expected_v1["Saved/slot1.sav"] = "the player's save";
  auto expected_v2 = v2;
  expected_v2["Saved/slot1.sav"] = "the player's save";

  // The game, started from its folder, is being played.
  const fs::path record = root / "game-record.json";
  SetEnvironmentVariableW(L"HM_FAKE_HOLD_MS", L"60000");
  SetEnvironmentVariableW(L"HM_RECORD_FILE", record.wstring().c_str());
  std::wstring command = L"\"" + (install_root / kExe).make_preferred().wstring() + L"\"";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  const BOOL started =
      CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi);
  SetEnvironmentVariableW(L"HM_FAKE_HOLD_MS", nullptr);
  SetEnvironmentVariableW(L"HM_RECORD_FILE", nullptr);
  ASSERT_TRUE(started);
  for (int i = 0; i < 250 && read_file(record).empty(); ++i) std::this_thread::sleep_for(20ms);
  publish("2.0", v2);
  CliRun refused = run_cli({"update_game", args()});
  TerminateProcess(pi.hProcess, 0);
  WaitForSingleObject(pi.hProcess, 10'000);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  EXPECT_EQ(refused.error(), std::optional<std::string>(
                                 "Harrowmere is running. Close Harrowmere first, then update the game."))
      << refused.out;
  EXPECT_TRUE(fetched(refused).empty());
  EXPECT_EQ(files_in(install_root), expected_v1);

  // A path that leaves the root stops it before anything is fetched.
  auto bad = v2;
  bad["Game\\..\\..\\outside.pak"] = "x";
  publish("2.0", bad);
  CliRun leaving = run_cli({"update_game", args()});
  ASSERT_TRUE(leaving.error()) << leaving.out;
  EXPECT_TRUE(leaving.error()->starts_with("Refusing to install Game\\..\\..\\outside.pak: "))
      << *leaving.error();
  EXPECT_TRUE(fetched(leaving).empty());
  EXPECT_EQ(files_in(install_root), expected_v1);

  // Cut short on its second file: the old build stays, b stays staged.
  publish("2.0", v2, {{"Game/Paks/d.pak", "http://127.0.0.1:" + port + "/short/50000/1000"}});
  CliRun cut = run_cli({"update_game", args()});
  ASSERT_TRUE(cut.error()) << cut.out;
  EXPECT_TRUE(cut.error()->starts_with("Download interrupted: ")) << *cut.error();
  EXPECT_EQ(fetched(cut), (std::vector<std::string>{"Game/Paks/b.pak", "Game/Paks/d.pak"}));
  EXPECT_EQ(files_in(install_root), expected_v1);

  publish("2.0", v2);
  CliRun update = run_cli({"update_game", args()});
  ASSERT_TRUE(update.ok()) << update.out << update.err;
  EXPECT_EQ(fetched(update), (std::vector<std::string>{"Game/Paks/d.pak"}));
  EXPECT_EQ(files_in(install_root), expected_v2);
  EXPECT_FALSE(fs::exists(install_root / "Game" / "Movies"));
  CliRun check = run_cli({"check_game_update", args()});
  ASSERT_TRUE(check.ok()) << check.out;
  EXPECT_EQ(json::write_compact(*check.ok()),
            R"({"available":false,"version":"2.0","installedVersion":"2.0","downloadBytes":0,)"
            R"("downloadFiles":0,"removeFiles":0})");

  // The repair: one damaged file and one deleted, and only those two come.
  write_file(install_root / "Game" / "Paks" / "a.pak", std::string(300'000, 'x'));
  fs::remove(install_root / "Game" / "Paks" / "d.pak");
  CliRun verify = run_cli({"update_game", args(true)});
  ASSERT_TRUE(verify.ok()) << verify.out << verify.err;
  EXPECT_EQ(fetched(verify), (std::vector<std::string>{"Game/Paks/a.pak", "Game/Paks/d.pak"}));
  EXPECT_EQ(files_in(install_root), expected_v2);

  CliRun uninstall = run_cli({"--dialog", "ok", "uninstall_game"});
  ASSERT_TRUE(uninstall.ok()) << uninstall.out << uninstall.err;
  EXPECT_EQ(json::write_compact(*uninstall.ok()), R"({"removedFiles":4,"keptFiles":["Saved/slot1.sav"]})");
  EXPECT_EQ(files_in(install_root),
            (std::map<std::string, std::string>{{"Saved/slot1.sav", "the player's save"}}));
}

}  // namespace
}  // namespace hm::test
