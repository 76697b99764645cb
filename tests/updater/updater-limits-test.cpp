// What a server may make the updater do: it sets no deadline, but a server
// that falls silent does not hold a check (and the executor thread that runs
// it) for ever; and a declared length is not memory taken on its word.
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <mutex>

#include "recording-app.h"
#include "support.h"
#include "updater-fixtures.h"
#include "updater/updater-ops.h"

namespace hm::test {
namespace {

using namespace std::chrono_literals;

// The front end as the updater sees it, with the launcher's own executor
// limited to one thread: a task queued after the check runs only once the
// check has let that thread go.
void run_on_one_thread(RecordingApp& app, LauncherConfig config) {
  app.cfg = std::move(config);
  app.task_mode = RecordingApp::Tasks::on_executor;
  app.executor_threads = 1;
}

// The process's virtual size in KiB, from /proc/self/status.
std::uint64_t virtual_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmSize:")) return std::stoull(line.substr(7));
  }
  return 0;
}

// Runs one updater operation and waits for its answer.
Result<json::Value> call(AppHandle& app, std::string_view operation, const json::Value& args) {
  std::promise<Result<json::Value>> answer;
  auto answered = answer.get_future();
  EXPECT_TRUE(dispatch_updater_op(app, operation, args,
                                  [&](Result<json::Value> r) { answer.set_value(std::move(r)); }));
  return answered.get();
}

class UpdaterLimits : public Sandbox {};

TEST_F(UpdaterLimits, ACheckAgainstASilentServerEndsAndFreesItsThread) {
  auto server = std::make_unique<UpdateServer>(root / "server");
  const auto key = make_signing_key(root / "key");
  write_file(server->root() / "latest.json", R"({"version": "0.1.4"})");
  LauncherConfig config;
  config.version = "0.1.3";
  config.updater_endpoint = server->base() + "/silent/latest.json";
  config.updater_pubkey = key.pubkey;
  config.extra_ca_pem = read_file(server->ca_file());
  config.transfer_stall_limit = 700ms;

  // Declared before the application, whose executor waits for its tasks when it goes.
  std::promise<Result<json::Value>> answer;
  std::promise<void> next;
  RecordingApp app;
  run_on_one_thread(app, config);
  ASSERT_TRUE(dispatch_updater_op(app, "check", json::Value::object(),
                                  [&](Result<json::Value> r) { answer.set_value(std::move(r)); }));
  auto answered = answer.get_future();
  if (answered.wait_for(20s) != std::future_status::ready) {
    server.reset();  // lets the check go, so the test can end
    FAIL() << "the check is still waiting for the silent server after 20 seconds";
  }
  const auto result = answered.get();
  ASSERT_FALSE(result) << json::write_compact(*result);
  EXPECT_EQ(result.error(), "Transfer stalled: nothing received for 700 milliseconds");

  app.spawn([&] { next.set_value(); });
  EXPECT_EQ(next.get_future().wait_for(10s), std::future_status::ready)
      << "the check's thread is still taken";
}

// A package declared as 1 GiB (the most an update may be): the download
// holds what arrives, not what the server announces.
TEST_F(UpdaterLimits, TheDeclaredLengthReservesNoMemory) {
  UpdateServer server(root / "server");
  const auto key = make_signing_key(root / "key");
  write_file(server.root() / "u.msi", std::string(1000, 'm'));
  auto entry = json::Value::object();
  entry.set("url", server.base() + "/declare/1073741824/u.msi");
  entry.set("signature", sign_file(key, server.root() / "u.msi"));
  auto platforms = json::Value::object();
  platforms.set("linux-x86_64", entry);
  platforms.set("windows-x86_64", std::move(entry));
  auto manifest = json::Value::object();
  manifest.set("version", "0.1.4");
  manifest.set("platforms", std::move(platforms));
  write_file(server.root() / "latest.json", json::write_compact(manifest));
  LauncherConfig config;
  config.version = "0.1.3";
  config.updater_endpoint = server.base() + "/files/latest.json";
  config.updater_pubkey = key.pubkey;
  config.extra_ca_pem = read_file(server.ca_file());

  RecordingApp app;
  run_on_one_thread(app, config);
  std::optional<std::uint64_t> at_start;
  app.on_channel_message = [&](std::uint64_t, const json::Value& m) {
    if (*m.find("event") == json::Value("Started")) at_start = virtual_kib();
  };
  auto found = call(app, "check", json::Value::object());
  ASSERT_TRUE(found) << found.error();
  ASSERT_TRUE(found->find("rid")) << json::write_compact(*found);
  auto args = json::Value::object();
  args.set("rid", *found->find("rid"));
  args.set("onEvent", json::Value(std::uint64_t{1}));
  const std::uint64_t before = virtual_kib();
  auto downloaded = call(app, "download", args);
  ASSERT_FALSE(downloaded) << "the server closed after 1,000 of 1 GiB";
  EXPECT_TRUE(downloaded.error().starts_with("transfer closed with ")) << downloaded.error();
  ASSERT_TRUE(at_start) << "no Started event";
  EXPECT_LT(*at_start, before + (128u << 10)) << "KiB of address space taken when the head came in";
}

}  // namespace
}  // namespace hm::test
