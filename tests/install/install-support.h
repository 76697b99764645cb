#pragma once
// The install tests' fixture: a sandbox with a served game build, the servers
// that serve it, and a front end that records what the install emits.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "game/install-game.h"
#include "host/app-handle.h"
#include "json/json.h"
#include "recording-app.h"
#include "servers.h"
#include "support.h"

namespace hm::test {

// Bytes of a repeating, size-dependent pattern.
std::string pattern(std::size_t size, unsigned seed = 0);
// The bytes fault-server.py sends: 0, 1, … 255, 0, 1, …
std::string fault_pattern(std::size_t size);

struct ServedFile {
  std::string path;  // manifest path
  std::string url;   // manifest url
  std::string bytes;
  json::Value sha256;                 // the manifest's value: the digest by default
  std::optional<std::uint64_t> size;  // declared; the real size by default
};

class InstallTest : public Sandbox {
 protected:
  void SetUp() override;
  void TearDown() override;

  fs::path www() const { return root / "www"; }
  fs::path user_root() const { return root / "user" / "Harrowmere" / "game"; }
  Nginx& nginx();
  FaultServer& faults();
  const TestCa& ca();
  // A launcher-cli configuration file that trusts the test authority.
  fs::path cli_config();

  // A file under www/game/<path> whose manifest url is "/game/<path>".
  ServedFile served(const std::string& path, std::string bytes);
  // A full-size game executable at the usual place.
  ServedFile game_exe(std::size_t size = 1'200'000);
  // Writes the files where their urls point and the manifest at /downloads/game/manifest.json.
  json::Value publish(const std::vector<ServedFile>& files, const std::string& executable,
                      std::optional<std::string> install_dir = std::nullopt,
                      const std::string& version = "1.4.2");
  void publish_text(const std::string& manifest_text);

  InstallGameArgs args(const std::string& base, std::optional<fs::path> install_root = std::nullopt);
  Result<json::Value> install(const std::string& base, std::optional<fs::path> install_root = std::nullopt,
                              InstallDeadlines deadlines = {});

  // The front end as the install sees it: events are kept, dialogs cancelled.
  RecordingApp app;
  // The payloads of its "game-install-progress" events, in order.
  std::vector<json::Value> progress() const { return app.payloads("game-install-progress"); }

 private:
  std::unique_ptr<TestCa> ca_;
  std::unique_ptr<Nginx> nginx_;
  std::unique_ptr<FaultServer> faults_;
};

inline constexpr const char* kExePath = "MyProject/Binaries/Win64/MyProject-Win64-Shipping.exe";

}  // namespace hm::test
