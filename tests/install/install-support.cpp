/*
 * Prepares what an install test needs: repeatable file contents, a build with its manifest under
 * the sandbox's www folder, and servers created on first use. A test describes files with served,
 * hands them to publish, then passes a server's base address to install, which runs install_game
 * on the fixture's app. Asking for nginx also sets up the certificate authority and makes the app
 * trust it.
 */
#include "install-support.h"

#include "platform/platform.h"

namespace hm::test {

// A 32-bit xorshift started from seed and size, giving the low byte of each state: equal arguments
// give equal bytes, so a test can rebuild the expected contents.
std::string pattern(std::size_t size, unsigned seed) {
  std::string s(size, '\0');
  std::uint32_t x = 2463534242u + seed * 7919u + static_cast<std::uint32_t>(size);
  for (auto& c : s) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return s;
}

std::string fault_pattern(std::size_t size) {
  std::string s(size, '\0');
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>(i & 0xff);
  return s;
}

void InstallTest::SetUp() {
  Sandbox::SetUp();
  fs::create_directories(www() / "downloads" / "game");
  fs::create_directories(www() / "game");
}

void InstallTest::TearDown() {
  // The servers work in folders under root, so they go before Sandbox::TearDown.
  nginx_.reset();
  faults_.reset();
  Sandbox::TearDown();
}

const TestCa& InstallTest::ca() {
  if (!ca_) ca_ = std::make_unique<TestCa>(make_test_ca(root / "ca"));
  // Set on each call, not just the first.
  app.cfg.extra_ca_pem = read_file(ca_->ca_cert);
  return *ca_;
}

Nginx& InstallTest::nginx() {
  if (!nginx_) nginx_ = std::make_unique<Nginx>(www(), root / "nginx", ca());
  return *nginx_;
}

FaultServer& InstallTest::faults() {
  if (!faults_) faults_ = std::make_unique<FaultServer>(www() / "downloads" / "game");
  return *faults_;
}

fs::path InstallTest::cli_config() {
  json::Value v = json::Value::object();
  v.set("extraCaFile", json::Value(ca().ca_cert.string()));
  fs::path p = root / "cli-config.json";
  write_file(p, json::write_compact(v));
  return p;
}

ServedFile InstallTest::served(const std::string& path, std::string bytes) {
  ServedFile f{path, "/game/" + path, std::move(bytes), json::Value(), std::nullopt};
  // Hashes f.bytes because the parameter has already been moved from.
  f.sha256 = json::Value(sha256_hex(f.bytes));
  return f;
}

ServedFile InstallTest::game_exe(std::size_t size) { return served(kExePath, pattern(size, 1)); }

json::Value InstallTest::publish(const std::vector<ServedFile>& files, const std::string& executable,
                                 std::optional<std::string> install_dir, const std::string& version) {
  json::Value list = json::Value::array();
  for (const auto& f : files) {
    // Served where the url points on our servers; another server's route serves itself.
    std::string_view where = f.url;
    // An absolute url is cut to start at /game/; without that part find gives npos, and min turns
    // it into the size, so substr yields an empty name instead of throwing and nothing is written.
    // Leading slashes go as well, since joining www() with a rooted path would drop www().
    if (where.starts_with("http")) where = where.substr(std::min(where.find("/game/"), where.size()));
    while (where.starts_with("/")) where.remove_prefix(1);
    if (!where.empty()) write_file(www() / where, f.bytes);
    json::Value entry = json::Value::object();
    entry.set("path", json::Value(f.path));
    entry.set("url", json::Value(f.url));
    entry.set("size", json::Value(static_cast<std::uint64_t>(f.size.value_or(f.bytes.size()))));
    entry.set("sha256", f.sha256);
    list.push(std::move(entry));
  }
  json::Value m = json::Value::object();
  m.set("version", json::Value(version));
  if (install_dir) m.set("installDir", json::Value(*install_dir));
  m.set("executable", json::Value(executable));
  m.set("files", std::move(list));
  publish_text(json::write_pretty(m));
  return m;
}

void InstallTest::publish_text(const std::string& manifest_text) {
  write_file(www() / "downloads" / "game" / "manifest.json", manifest_text);
}

InstallGameArgs InstallTest::args(const std::string& base, std::optional<fs::path> install_root) {
  InstallGameArgs a;
  a.manifest_url = base + "/downloads/game/manifest.json";
  a.cdn_base_url = base;
  if (install_root) a.install_root = platform::path_to_text(*install_root);
  return a;
}

Result<json::Value> InstallTest::install(const std::string& base, std::optional<fs::path> install_root,
                                         InstallDeadlines deadlines) {
  return install_game(app, args(base, install_root), deadlines);
}

}  // namespace hm::test
