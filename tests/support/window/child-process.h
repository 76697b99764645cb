#pragma once
// Child processes of the end-to-end tests (Xvfb, the WebDriver server, a web
// server, the launcher itself): started with extra environment, output to a
// file, ended with their owner.
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace hm::test {

class ChildProcess {
 public:
  // `env`: variables to set (nullopt: remove) on top of this process's own.
  // `fd3`: a descriptor the child gets as its descriptor 3 (-1: none).
  ChildProcess(const std::vector<std::string>& argv,
               const std::map<std::string, std::optional<std::string>>& env, const std::filesystem::path& log,
               int fd3 = -1);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  // Waits up to `seconds` for the child to end; its exit status, or nothing.
  std::optional<int> wait_exit(double seconds);

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// Starts Xvfb on a display it picks itself (-displayfd, so test programs side
// by side never race for one) and waits until it serves it. `display` gets
// ":N"; nothing is answered when it did not start within 20 seconds.
std::unique_ptr<ChildProcess> start_xvfb(const std::string& screen, const std::filesystem::path& log,
                                         std::string& display);

int free_tcp_port();
bool port_open(int port);
bool wait_for_port(int port, double seconds);
// Asks `done` every 50 ms for up to `seconds`; its last answer.
bool wait_for(const std::function<bool()>& done, double seconds);

}  // namespace hm::test
