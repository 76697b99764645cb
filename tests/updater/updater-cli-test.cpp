// The updater through launcher-cli: an HTTPS server on loopback, real minisign
// signatures, a real MSI, and recording installers in place of msiexec.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "support.h"
#include "updater-fixtures.h"

namespace hm::test {
namespace {

const fs::path kMsi = fs::path(HM_UPDATER_FIXTURES) / "launcher-update.msi";

json::Value manifest(const std::string& version, const std::string& url, const std::string& signature,
                     const std::string& key = "linux-x86_64") {
  auto entry = json::Value::object();
  entry.set("url", url);
  entry.set("signature", signature);
  auto platforms = json::Value::object();
  platforms.set(key, std::move(entry));
  auto m = json::Value::object();
  m.set("version", version);
  m.set("notes", "Faster start-up");
  m.set("pub_date", "2026-12-01T10:30:00Z");
  m.set("platforms", std::move(platforms));
  return m;
}

std::vector<json::Value> channel_messages(const CliRun& run) {
  std::vector<json::Value> out;
  for (const auto& e : run.events()) {
    if (e.find("event")->as_string() == "channel:1") out.push_back(*e.find("payload"));
  }
  return out;
}

class UpdaterCli : public Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    server = std::make_unique<UpdateServer>(root / "server");
    key = make_signing_key(root / "key");
    write_recording_installer(root / "bin" / "msiexec.exe");
    fs::create_directories(root / "tmp");
    write_config(server->base() + "/files/latest.json");
  }
  void TearDown() override {
    server.reset();
    Sandbox::TearDown();
  }
  void write_config(const std::string& endpoint, const std::string& pubkey = "") {
    auto c = json::Value::object();
    c.set("updaterEndpoint", endpoint);
    c.set("updaterPubkey", pubkey.empty() ? key.pubkey : pubkey);
    c.set("extraCaFile", server->ca_file().string());
    write_file(root / "config.json", json::write_compact(c));
  }
  void serve_manifest(const json::Value& m) {
    write_file(server->root() / "latest.json", json::write_compact(m));
  }
  // Publishes `bytes` as `name` with a signature by `signer` and a manifest offering the next patch.
  std::string publish(const std::string& name, const std::string& bytes, const SigningKey* signer = nullptr,
                      const std::string& route = "files") {
    write_file(server->root() / name, bytes);
    const auto signature = sign_file(signer ? *signer : key, server->root() / name);
    serve_manifest(
        manifest(build_versions().next_patch, server->base() + "/" + route + "/" + name, signature));
    return signature;
  }
  CliRun cli(std::vector<std::string> calls, const std::vector<std::string>& launch_args = {}) {
    std::vector<std::string> args{"--config", (root / "config.json").string()};
    args.insert(args.end(), calls.begin(), calls.end());
    if (!launch_args.empty()) {
      args.push_back("--");
      args.insert(args.end(), launch_args.begin(), launch_args.end());
    }
    return run_cli(args, {{"PATH", (root / "bin").string() + ":" + std::getenv("PATH")},
                          {"HM_RECORD", record().string()},
                          {"TMPDIR", (root / "tmp").string()},
                          {"SYSTEMROOT", std::nullopt}});
  }
  CliRun update(const std::vector<std::string>& launch_args = {}) {
    return cli({"plugin:updater|check", "--then", "plugin:updater|download_and_install",
                R"({"rid": "$rid", "onEvent": 1})"},
               launch_args);
  }
  fs::path record() const { return root / "installer-args.txt"; }

  std::unique_ptr<UpdateServer> server;
  SigningKey key;
};

TEST_F(UpdaterCli, CheckAnswersTheNewerBuildOnly) {
  const BuildVersions& v = build_versions();
  const std::string newer_beta = v.next_minor + "-beta.1";
  struct Case {
    const char* what;
    json::Value manifest;
    std::string endpoint_route;  // instead of the manifest
    const char* offered;         // the version offered, or nullptr
    const char* error;           // the check's failure, if any
  } cases[] = {
      {"newer, with a leading v", manifest("v" + v.next_patch, "https://h/u.msi", "c2ln"), "",
       v.next_patch.c_str(), nullptr},
      {"pre-release of a newer minor", manifest(newer_beta, "https://h/u.msi", "c2ln"), "",
       newer_beta.c_str(), nullptr},
      {"the running version", manifest(v.running, "https://h/u.msi", "c2ln"), "", nullptr, nullptr},
      {"pre-release of the running version", manifest(v.running + "-rc.1", "https://h/u.msi", "c2ln"), "",
       nullptr, nullptr},
      {"older", manifest(v.previous, "https://h/u.msi", "c2ln"), "", nullptr, nullptr},
      {"no update (204)", {}, "/status/204", nullptr, nullptr},
      {"only another system's entry",
       manifest(build_versions().next_patch, "https://h/u.msi", "c2ln", "windows-x86_64"), "", nullptr,
       "None of the fallback platforms `[\"linux-x86_64\"]` were found in the response `platforms` object"},
      {"server error", {}, "/status/500", nullptr, "Could not fetch a valid release JSON from the remote"},
  };
  for (const auto& c : cases) {
    serve_manifest(c.manifest);
    write_config(server->base() + (c.endpoint_route.empty() ? "/files/latest.json" : c.endpoint_route));
    auto run = cli({"plugin:updater|check"});
    if (c.error) {
      EXPECT_EQ(run.error(), c.error) << c.what;
      continue;
    }
    ASSERT_TRUE(run.ok()) << c.what << ": " << run.out << run.err;
    if (!c.offered) {
      EXPECT_TRUE(run.ok()->is_null()) << c.what << ": " << run.out;
      continue;
    }
    const auto& update = *run.ok();
    ASSERT_TRUE(update.is_object()) << c.what << ": " << run.out;
    EXPECT_TRUE(update.find("rid")->is_integer());
    EXPECT_EQ(*update.find("currentVersion"), json::Value(v.running));
    EXPECT_EQ(*update.find("version"), json::Value(c.offered));
    EXPECT_EQ(*update.find("date"), json::Value("2026-12-01T10:30:00Z"));
    EXPECT_EQ(*update.find("body"), json::Value("Faster start-up"));
    EXPECT_EQ(*update.find("rawJson"), c.manifest);
  }
  const auto requests = server->requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(*requests.back().find("accept"), json::Value("application/json"));
  EXPECT_EQ(*requests.back().find("userAgent"),
            json::Value("harrowmere-updater/" + build_versions().running));
}

TEST_F(UpdaterCli, SingleTargetManifestServesEveryBuild) {
  auto m = json::Value::object();
  m.set("version", build_versions().next_patch);
  m.set("url", "https://h/u.msi");
  m.set("signature", "c2ln");
  serve_manifest(m);
  auto run = cli({"plugin:updater|check"});
  ASSERT_TRUE(run.ok() && run.ok()->is_object()) << run.out;
  EXPECT_EQ(*run.ok()->find("date"), json::Value());
  EXPECT_EQ(*run.ok()->find("body"), json::Value());
}

TEST_F(UpdaterCli, InsecureEndpointIsRefused) {
  write_config("http://127.0.0.1:9/latest.json");
  EXPECT_EQ(cli({"plugin:updater|check"}).error(),
            "The configured updater endpoint must use a secure protocol like `https`.");
}

TEST_F(UpdaterCli, VerifiedMsiGoesToMsiexecAndTheLauncherExits) {
  const auto msi = read_file(kMsi);
  publish("launcher-update.msi", msi);
  auto run = update({"--install-game", "two words"});

  EXPECT_EQ(run.exit_code(), 0) << run.out << run.err;
  // Only the check was answered: after the hand-over the launcher is gone.
  int answers = 0;
  for (const auto& line : run.lines) answers += line.find("ok") || line.find("err");
  EXPECT_EQ(answers, 1) << run.out;
  EXPECT_TRUE(run.lines.back().find("exit")) << run.out;
  const auto events = channel_messages(run);
  ASSERT_GE(events.size(), 3u) << run.out;
  EXPECT_EQ(json::write_compact(events.front()),
            R"({"event":"Started","data":{"contentLength":)" + std::to_string(msi.size()) + "}}");
  EXPECT_EQ(json::write_compact(events.back()), R"({"event":"Finished"})");
  std::uint64_t received = 0;
  for (std::size_t i = 1; i + 1 < events.size(); ++i) {
    EXPECT_EQ(*events[i].find("event"), json::Value("Progress"));
    received += events[i].find("data")->find("chunkLength")->as_u64();
  }
  EXPECT_EQ(received, msi.size());

  const auto args = wait_for_record(record());
  ASSERT_EQ(args.size(), 6u);
  EXPECT_EQ(args[0], "/i");
  EXPECT_TRUE(args[1].starts_with((root / "tmp").string()) && args[1].ends_with(".msi")) << args[1];
  EXPECT_EQ(std::vector<std::string>(args.begin() + 2, args.end()),
            (std::vector<std::string>{"/passive", "/promptrestart", "AUTOLAUNCHAPP=True",
                                      R"(LAUNCHAPPARGS="--install-game ""two words""")"}));
  EXPECT_EQ(read_file(record().string() + ".package"), msi);

  const auto requests = server->requests();
  EXPECT_EQ(*requests.back().find("accept"), json::Value("application/octet-stream"));
  EXPECT_EQ(*requests.back().find("userAgent"),
            json::Value("harrowmere-updater/" + build_versions().running));
}

// A stored zip of exactly 1,000 bytes whose installer is a recording program.
std::string zipped_installer(const fs::path& work) {
  const auto script = work / "setup.exe";
  write_recording_installer(script);
  const auto zip = work / "update.zip";
  auto run = run_program("/usr/bin/python3", {"-c",
                                              "import sys, zipfile\n"
                                              "z = zipfile.ZipFile(sys.argv[1], 'w')\n"
                                              "z.write(sys.argv[2], 'Harrowmere Setup.exe')\n"
                                              "z.comment = b'-' * 1000\n"
                                              "z.close()\n"
                                              "size = len(open(sys.argv[1], 'rb').read()) - 1000\n"
                                              "z = zipfile.ZipFile(sys.argv[1], 'a')\n"
                                              "z.comment = b'-' * (1000 - size)\n"
                                              "z.close()\n",
                                              zip.string(), script.string()});
  EXPECT_EQ(run.status, 0) << run.err;
  return read_file(zip);
}

TEST_F(UpdaterCli, ProgressFollowsTheChunksAsTheyArrive) {
  const auto zip = zipped_installer(root);
  ASSERT_EQ(zip.size(), 1000u);
  publish("update.zip", zip, nullptr, "chunks/400,400,200");
  auto run = update({"--install-game"});

  EXPECT_EQ(run.exit_code(), 0) << run.out << run.err;
  std::string seen;
  for (const auto& e : channel_messages(run)) seen += json::write_compact(e) + "\n";
  EXPECT_EQ(seen,
            "{\"event\":\"Started\",\"data\":{\"contentLength\":1000}}\n"
            "{\"event\":\"Progress\",\"data\":{\"chunkLength\":400}}\n"
            "{\"event\":\"Progress\",\"data\":{\"chunkLength\":400}}\n"
            "{\"event\":\"Progress\",\"data\":{\"chunkLength\":200}}\n"
            "{\"event\":\"Finished\"}\n");
  // The zip's installer is an executable: started with the passive switches.
  EXPECT_EQ(wait_for_record(record()),
            (std::vector<std::string>{"/P", "/R", "/UPDATE", "/ARGS", "--install-game"}));
}

TEST_F(UpdaterCli, WithoutContentLengthStartedCarriesNull) {
  publish("launcher-update.msi", read_file(kMsi), nullptr, "nolength");
  auto run = update();
  EXPECT_EQ(run.exit_code(), 0) << run.out << run.err;
  const auto events = channel_messages(run);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(json::write_compact(events.front()), R"({"event":"Started","data":{"contentLength":null}})");
  EXPECT_FALSE(wait_for_record(record()).empty());
}

// The player's speed limit holds for the launcher update too: the package
// comes no faster than it allows: 200 kB at 0.05 MB/s, less the first read,
// take 3.7 s, where the whole update takes some 2 s without a limit.
TEST_F(UpdaterCli, TheSavedSpeedLimitPacesThePackage) {
  write_file(data_home() / "Harrowmere" / "settings.json",
             R"({"gameInstallPath": "", "downloadLimitMBps": 0.05})");
  publish("launcher-update.msi", read_file(kMsi) + std::string(200'000, 'p'));
  const auto start = std::chrono::steady_clock::now();
  auto run = update();
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(run.exit_code(), 0) << run.out << run.err;
  EXPECT_FALSE(wait_for_record(record()).empty());
  EXPECT_GE(took, std::chrono::milliseconds(3500));
}

// A package whose declared size the staging volume cannot hold is refused as
// its head arrives, naming the folder and both figures.
TEST_F(UpdaterCli, APackageTheStagingVolumeCannotHoldIsRefusedFirst) {
  const fs::path tmp = root / "tmp";
  if (::mount("hm-fault-tmpfs", tmp.c_str(), "tmpfs", 0, "size=1m") != 0)
    GTEST_SKIP() << "mounting a tmpfs is not allowed here (" << std::strerror(errno) << ")";
  struct Unmount {
    fs::path at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{tmp};
  publish("u.msi", read_file(kMsi), nullptr, "declare/2000000");
  auto run = update();
  ASSERT_TRUE(run.error()) << run.out << run.err;
  EXPECT_TRUE(run.error()->starts_with("Not enough free disk space for the download in:\n  " + tmp.string() +
                                       "\n\nIt needs 2.0 MB (2,000,000 bytes); only "))
      << *run.error();
  EXPECT_TRUE(channel_messages(run).empty()) << "nothing started";
  EXPECT_FALSE(fs::exists(record()));
}

TEST_F(UpdaterCli, DownloadThenInstallInTwoSteps) {
  publish("launcher-update.msi", read_file(kMsi));
  auto run =
      cli({"plugin:updater|check", "--then", "plugin:updater|download", R"({"rid": "$rid", "onEvent": 1})",
           "--then", "plugin:updater|install", R"({"rid": "$rid"})"});
  EXPECT_EQ(run.exit_code(), 0) << run.out << run.err;
  EXPECT_EQ(wait_for_record(record()).at(0), "/i");
}

TEST_F(UpdaterCli, NothingStartsAfterAFailure) {
  const auto msi = read_file(kMsi);
  const auto other = make_signing_key(root / "other");
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::string error;
  } cases[] = {
      {"signed with another key", [&] { publish("u.msi", msi, &other); },
       "The signature was created with a different key than the one provided"},
      {"file changed after signing",
       [&] {
         publish("u.msi", msi);
         write_file(server->root() / "u.msi", msi + "tampered");
       },
       "The signature verification failed"},
      {"trusted comment changed",
       [&] {
         const auto sig = publish("u.msi", msi);
         auto text =
             run_program("/usr/bin/python3", {"-c",
                                              "import base64, sys\n"
                                              "t = base64.b64decode(sys.argv[1]).decode().split('\\n')\n"
                                              "t[2] = 'trusted comment: version 9.9.9'\n"
                                              "print(base64.b64encode('\\n'.join(t).encode()).decode())",
                                              sig});
         text.out.pop_back();
         serve_manifest(manifest(build_versions().next_patch, server->base() + "/files/u.msi", text.out));
       },
       "The signature verification failed"},
      {"not an installer", [&] { publish("u.bin", "just text, properly signed"); },
       "invalid updater binary format"},
      {"missing file",
       [&] {
         publish("u.msi", msi);
         fs::remove(server->root() / "u.msi");
       },
       "Download request failed with status: 404"},
  };
  for (const auto& c : cases) {
    write_config(server->base() + "/files/latest.json");
    c.arrange();
    auto run = update();
    EXPECT_EQ(run.error(), c.error) << c.what << ": " << run.out << run.err;
    EXPECT_FALSE(run.exit_code()) << c.what;
    EXPECT_FALSE(fs::exists(record())) << c.what;
    EXPECT_TRUE(fs::is_empty(root / "tmp")) << c.what << ": nothing is written";
  }
}

// A package genuinely signed for one version is not installed under a
// manifest that offers it as another; a signature naming no version (signed
// by another tool) is accepted.
TEST_F(UpdaterCli, TheSignedVersionMustBeTheOfferedOne) {
  const auto msi = read_file(kMsi);
  write_file(server->root() / "u.msi", msi);
  struct Case {
    const char* trusted_comment;
    const char* offered;
    std::optional<std::string> error;
  } cases[] = {
      {"timestamp:1765900000\tfile:u.msi\tversion:0.1.0\thashed", "9.9.9",
       "The update package is signed as version 0.1.0, but the update manifest offers it as version 9.9.9."},
      {"timestamp:1765900000\tfile:u.msi\tversion:0.1.4\thashed", "0.1.5",
       "The update package is signed as version 0.1.4, but the update manifest offers it as version 0.1.5."},
      {"timestamp:1765900000\tfile:u.msi\tversion:0.1.4\thashed", "0.1.4", std::nullopt},
      {"timestamp:1765900000\tfile:u.msi\tversion:0.1.4\thashed", "v0.1.4", std::nullopt},
      {"timestamp:1765900000\tfile:u.msi\thashed", "0.1.4", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.trusted_comment) + " offered as " + c.offered);
    const auto signature = sign_file(key, server->root() / "u.msi", false, c.trusted_comment);
    serve_manifest(manifest(c.offered, server->base() + "/files/u.msi", signature));
    fs::remove(record());
    fs::remove(record().string() + ".package");
    auto run = update();
    if (c.error) {
      EXPECT_EQ(run.error(), c.error) << run.out << run.err;
      EXPECT_FALSE(run.exit_code());
      EXPECT_FALSE(fs::exists(record())) << "nothing reaches the installer";
      EXPECT_TRUE(fs::is_empty(root / "tmp")) << "nothing is written";
    } else {
      EXPECT_EQ(run.exit_code(), 0) << run.out << run.err;
      EXPECT_EQ(wait_for_record(record()).at(0), "/i");
      EXPECT_EQ(read_file(record().string() + ".package"), msi);
    }
  }
}

// What a server sends is bounded before it is held in memory, and a redirect
// may not leave https: the signature and the https rule would mean nothing.
TEST_F(UpdaterCli, OversizedOrDowngradedResponsesAreRefused) {
  const auto msi = read_file(kMsi);
  const std::string big_manifest = "big.json";
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::string error;
  } cases[] = {
      {"manifest declared over 64 MiB",
       [&] {
         publish("u.msi", msi);
         write_config(server->base() + "/declare/67108865/latest.json");
       },
       "The update manifest is larger than 64 MiB."},
      {"manifest streamed past 64 MiB",
       [&] {
         publish("u.msi", msi);
         write_file(server->root() / big_manifest, std::string((64u << 20) + 1, ' '));
         write_config(server->base() + "/nolength/" + big_manifest);
       },
       "The update manifest is larger than 64 MiB."},
      {"package declared over 1 GiB", [&] { publish("u.msi", msi, nullptr, "declare/1073741825"); },
       "The update package is larger than 1 GiB."},
      {"manifest redirected to http",
       [&] {
         publish("u.msi", msi);
         write_config(server->base() + "/to-http/files/latest.json");
       },
       "Refused a redirect from " + server->base() + "/to-http/files/latest.json to http://127.0.0.1:"},
      {"package redirected to http", [&] { publish("u.msi", msi, nullptr, "to-http/files"); },
       "Refused a redirect from " + server->base() + "/to-http/files/u.msi to http://127.0.0.1:"},
  };
  for (const auto& c : cases) {
    write_config(server->base() + "/files/latest.json");
    c.arrange();
    auto run = update();
    ASSERT_TRUE(run.error()) << c.what << ": " << run.out << run.err;
    EXPECT_TRUE(run.error()->starts_with(c.error)) << c.what << ": " << *run.error();
    EXPECT_FALSE(run.exit_code()) << c.what;
    EXPECT_FALSE(fs::exists(record())) << c.what;
  }
}

// Every way the network can fail, at the manifest and at the package: the
// failure is answered with its text, the installer sees nothing, no "Finished"
// claims a whole file, and the next attempt against a healthy server works.
// (The updater sets no deadline, so a stall is waited out, not failed.)
TEST_F(UpdaterCli, NetworkFaultsFailCleanlyAndTheNextAttemptWorks) {
  const auto msi = read_file(kMsi);
  const std::string refused = "https://127.0.0.1:9";
  const std::string no_manifest = "Could not fetch a valid release JSON from the remote";
  const std::string cut = "transfer closed with ";
  struct Case {
    const char* what;
    std::string manifest_route;  // where the check looks instead of /files/latest.json
    std::string package_url;     // where the manifest points instead of /files/u.msi
    std::string error;           // the start of the failure's text
  } cases[] = {
      {"manifest: connection refused", refused + "/latest.json", "", "Failed to connect to 127.0.0.1 port 9"},
      {"manifest: 500", server->base() + "/status/500", "", no_manifest},
      {"manifest: 404", server->base() + "/status/404", "", no_manifest},
      {"manifest: cut at its first byte", server->base() + "/cut/first/latest.json", "", cut},
      {"manifest: cut in the middle", server->base() + "/cut/middle/latest.json", "", cut},
      {"manifest: cut before its last byte", server->base() + "/cut/last/latest.json", "",
       cut + "1 bytes remaining"},
      {"package: connection refused", "", refused + "/u.msi", "Failed to connect to 127.0.0.1 port 9"},
      {"package: 500", "", server->base() + "/status/500", "Download request failed with status: 500"},
      {"package: 404", "", server->base() + "/status/404", "Download request failed with status: 404"},
      {"package: cut at its first byte", "", server->base() + "/cut/first/u.msi",
       cut + std::to_string(msi.size()) + " bytes remaining"},
      {"package: cut in the middle", "", server->base() + "/cut/middle/u.msi", cut},
      {"package: cut before its last byte", "", server->base() + "/cut/last/u.msi",
       cut + "1 bytes remaining"},
  };
  const auto healthy = server->base() + "/files/latest.json";
  for (const auto& c : cases) {
    const auto signature = publish("u.msi", msi);
    if (!c.package_url.empty())
      serve_manifest(manifest(build_versions().next_patch, c.package_url, signature));
    write_config(c.manifest_route.empty() ? healthy : c.manifest_route);
    auto run = update();
    ASSERT_TRUE(run.error()) << c.what << ": " << run.out << run.err;
    EXPECT_TRUE(run.error()->starts_with(c.error)) << c.what << ": " << *run.error();
    EXPECT_FALSE(run.exit_code()) << c.what << ": the launcher stays";
    for (const auto& e : channel_messages(run)) {
      EXPECT_NE(*e.find("event"), json::Value("Finished")) << c.what << ": " << run.out;
    }
    EXPECT_FALSE(fs::exists(record())) << c.what << ": nothing reaches the installer";
    EXPECT_TRUE(fs::is_empty(root / "tmp")) << c.what << ": nothing is written";

    // Next attempt, the server healthy again: the whole file arrives and is
    // verified. (The hand-over itself is tried once, after the table.)
    publish("u.msi", msi);
    write_config(healthy);
    auto again = cli(
        {"plugin:updater|check", "--then", "plugin:updater|download", R"({"rid": "$rid", "onEvent": 1})"});
    EXPECT_EQ(again.exit_code(), std::nullopt) << c.what << ", then healthy: " << again.out << again.err;
    EXPECT_EQ(again.lines.size(), channel_messages(again).size() + 2)
        << c.what << ", then healthy: " << again.out;
    ASSERT_FALSE(channel_messages(again).empty()) << c.what << ", then healthy: " << again.out;
    EXPECT_EQ(json::write_compact(channel_messages(again).back()), R"({"event":"Finished"})") << c.what;
    EXPECT_FALSE(again.error()) << c.what << ", then healthy: " << again.out;
  }
  auto last = update();
  EXPECT_EQ(last.exit_code(), 0) << last.out << last.err;
  EXPECT_EQ(wait_for_record(record()).at(0), "/i");
  EXPECT_EQ(read_file(record().string() + ".package"), msi);
}

TEST_F(UpdaterCli, WithoutAKeyNothingIsOfferedOrDownloaded) {
  publish("u.msi", read_file(kMsi));
  auto c = json::Value::object();
  c.set("updaterEndpoint", server->base() + "/files/latest.json");
  c.set("updaterPubkey", "");
  c.set("extraCaFile", server->ca_file().string());
  write_file(root / "config.json", json::write_compact(c));
  const std::vector<std::string> calls[] = {
      {"plugin:updater|check"},
      {"plugin:updater|download_and_install", R"({"rid": 1, "onEvent": 1})"},
      {"plugin:updater|download", R"({"rid": 1, "onEvent": 1})"},
  };
  for (const auto& call : calls) {
    auto run = cli(call);
    EXPECT_EQ(run.error(), "Launcher updates are not configured in this build.") << call[0] << run.out;
    EXPECT_FALSE(run.exit_code()) << call[0];
  }
  EXPECT_TRUE(server->requests().empty()) << "nothing was asked of the server";
  EXPECT_FALSE(fs::exists(record()));
}

TEST_F(UpdaterCli, UnknownHandleIsRefused) {
  auto run = cli({"plugin:updater|download_and_install", R"({"rid": 999, "onEvent": 1})"});
  EXPECT_EQ(run.error(), "No update with the handle 999 is known; check for updates again.");
}

}  // namespace
}  // namespace hm::test
