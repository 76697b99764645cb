// The page's messages and the command arguments in them: the bridge's message
// reader, then the real dispatcher for the commands that answer from local
// files (in a scratch data folder). Property: nothing reaches the page
// before its bridge said it was ready.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

#include "app/commands.h"
#include "fuzz-support.h"
#include "host/app-handle.h"
#include "host/config.h"
#include "shell/page-bridge.h"

namespace {

using namespace hm;

class Host final : public shell::PageHost {
 public:
  void post_to_ui(std::function<void()> fn, std::chrono::milliseconds) override {
    posted.push_back(std::move(fn));
  }
  void run_script(const std::string& script) override { scripts.push_back(script); }
  void drain() {
    for (int rounds = 0; rounds < 8 && !posted.empty(); ++rounds) {
      auto now = std::move(posted);
      posted.clear();
      for (auto& fn : now) fn();
    }
  }
  std::vector<std::function<void()>> posted;
  std::vector<std::string> scripts;
};

// Background tasks are dropped: the commands that wait (network, dialogs) are
// not run here.
class App final : public AppHandle {
 public:
  bool confirm(const MessageDialog&) override { return false; }
  std::optional<std::string> pick_folder(const FolderDialog&) override { return std::nullopt; }
  std::optional<std::string> save_file(const SaveDialog&) override { return std::nullopt; }
  void emit(const std::string&, const json::Value&) override {}
  void send_channel(std::uint64_t, const json::Value&) override {}
  void request_exit(int) override {}
  void request_restart() override {}
  void spawn(std::function<void()>) override {}
  const std::vector<std::string>& launch_args() const override { return args; }
  const LauncherConfig& config() const override { return cfg; }
  std::vector<std::string> args{"--install-game"};
  LauncherConfig cfg;
};

constexpr std::string_view kLocal[] = {"load_settings", "save_settings", "write_session_file",
                                       "get_launch_args", "get_game_install_status"};

}  // namespace

static std::filesystem::path scratch;

static void remove_scratch() {
  std::error_code ec;
  std::filesystem::remove_all(scratch, ec);
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  scratch = std::filesystem::temp_directory_path() / ("hm-fuzz-" + std::to_string(getpid()));
  std::filesystem::create_directories(scratch);
  std::atexit(remove_scratch);
  setenv("XDG_DATA_HOME", scratch.c_str(), 1);
  setenv("ProgramFiles", (scratch / "pf").c_str(), 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  Host host;
  App app;
  shell::PageBridge bridge(host, app);
  bridge.set_command_handler([](AppHandle& a, std::string_view name, const json::Value& args, Reply reply) {
    for (std::string_view local : kLocal) {
      if (name == local) {
        return dispatch(a, name, args, std::move(reply));
      }
    }
    return false;
  });
  // Before the page is ready nothing may be sent to it.
  bridge.on_navigation_started();
  bridge.on_page_message(fuzz::text_of(data, size));
  host.drain();
  fuzz::require(host.scripts.empty(), "nothing reaches a page that is not ready");
  bridge.on_page_message(R"({"kind":"ready","load":"fuzz"})");
  // Then the same text once more, now to a ready page, and each line of it.
  bridge.on_page_message(fuzz::text_of(data, size));
  std::string_view rest = fuzz::text_of(data, size);
  while (!rest.empty()) {
    const auto nl = rest.find('\n');
    bridge.on_page_message(rest.substr(0, nl));
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  host.drain();
  bridge.on_window_closed();
  return 0;
}
