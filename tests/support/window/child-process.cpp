/*
 * Runs helper programs for the tests, each in its own process group so that whatever it starts can
 * be ended with it, and waits for ports and conditions. The constructor enters the group in a
 * table and the destructor takes it out; if the test program exits or gets a fatal signal in
 * between, the groups still listed are killed. start_xvfb uses the same class and learns the
 * display through a pipe that the child gets as descriptor 3.
 */
#include "child-process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

extern char** environ;

namespace hm::test {
namespace {

// The process groups of the children still running. When the test program
// ends without their owners' destructors (a failed assertion's exit, a
// crash), they are killed with it: a window server or WebDriver left behind
// would hold a display, a port, or CTest's output pipe.
std::atomic<pid_t> g_groups[64];

// Runs at exit and inside signal handlers, so it keeps to atomics and kill. The exchange empties
// the slot first, so a group is not killed twice; the test for > 0 matters because kill with 0
// would hit the test's own group.
void kill_groups() {
  for (auto& g : g_groups) {
    if (const pid_t pgid = g.exchange(0); pgid > 0) ::kill(-pgid, SIGKILL);
  }
}

// Raising the signal again under its default action lets whoever started the tests still see the
// real cause of death.
void on_fatal_signal(int sig) {
  kill_groups();
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

void remember_group(pid_t pgid) {
  // The static initialiser installs the handlers once, with the first child.
  static const bool installed = [] {
    std::atexit(kill_groups);
    for (int sig : {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTERM, SIGINT})
      ::signal(sig, on_fatal_signal);
    return true;
  }();
  (void)installed;
  for (auto& g : g_groups) {
    // A failed exchange writes the slot's value into `empty`, so it has to be reset for each slot.
    pid_t empty = 0;
    if (g.compare_exchange_strong(empty, pgid)) return;
  }
}

void forget_group(pid_t pgid) {
  for (auto& g : g_groups) {
    pid_t mine = pgid;
    if (g.compare_exchange_strong(mine, 0)) return;
  }
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv,
                           const std::map<std::string, std::optional<std::string>>& env,
                           const std::filesystem::path& log, int fd3) {
  // Everything that allocates is done before the fork: in the child of a threaded process, another
  // thread's lock on the heap may never be released.
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string kv(*e);
    const auto eq = kv.find('=');
    if (eq != std::string::npos) vars[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  for (const auto& [k, v] : env) {
    if (v) {
      vars[k] = *v;
    } else {
      vars.erase(k);
    }
  }
  std::vector<std::string> env_text;
  for (const auto& [k, v] : vars) env_text.push_back(k + "=" + v);
  // Pointers are taken only once env_text is complete, since a growing vector moves its strings.
  std::vector<char*> envp;
  for (auto& s : env_text) envp.push_back(s.data());
  envp.push_back(nullptr);
  // execve wants writable strings, hence the copy. It does not search PATH, so the first argument
  // must be the program's path.
  std::vector<std::string> args = argv;
  std::vector<char*> argp;
  for (auto& s : args) argp.push_back(s.data());
  argp.push_back(nullptr);

  const int log_fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  const pid_t parent = ::getpid();
  // The death signal set below is tied to the thread that forks, so create the object on a thread
  // that outlives the child.
  pid_ = ::fork();
  if (pid_ == 0) {
    // Its own process group, so ending it also ends what it started; and it
    // ends with the test process, even when that one crashes or is killed.
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died before prctl took effect, no signal would ever come; a changed parent id
    // reveals that.
    if (::getppid() != parent || log_fd < 0) ::_exit(127);
    ::dup2(log_fd, 1);
    ::dup2(log_fd, 2);
    // dup2 onto the same number does nothing and would leave close-on-exec set, so the flag is
    // cleared by hand.
    if (fd3 == 3) {
      ::fcntl(3, F_SETFD, 0);
    } else if (fd3 >= 0) {
      ::dup2(fd3, 3);
    }
    ::execve(argp[0], argp.data(), envp.data());
    ::_exit(127);
  }
  if (log_fd >= 0) ::close(log_fd);
  if (pid_ < 0) return;
  ::setpgid(pid_, pid_);  // also from this side: no kill(-pid) can miss it
  remember_group(pid_);
}

std::optional<int> ChildProcess::wait_exit(double seconds) {
  // A child can be reaped only once, so its status is kept for later calls.
  if (status_ || pid_ <= 0) return status_;
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  do {
    int st = 0;
    if (::waitpid(pid_, &st, WNOHANG) == pid_) {
      // Exit code 3 gives 3; death by SIGKILL (9) gives 128 + 9 = 137.
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      return status_;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (std::chrono::steady_clock::now() < end);
  return std::nullopt;
}

ChildProcess::~ChildProcess() {
  if (pid_ <= 0) return;
  // A child still running gets five seconds to end on SIGTERM before it is killed.
  if (!status_) {
    ::kill(-pid_, SIGTERM);
    if (!wait_exit(5)) {
      ::kill(-pid_, SIGKILL);
      wait_exit(5);
    }
  }
  // What the child left running in its group goes too.
  ::kill(-pid_, SIGKILL);
  // Forgotten only after the last kill, so that a later exit does not signal a group number that
  // may have been reused.
  forget_group(pid_);
}

std::unique_ptr<ChildProcess> start_xvfb(const std::string& screen, const std::filesystem::path& log,
                                         std::string& display) {
  int ready[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) return nullptr;
  auto xvfb =
      std::make_unique<ChildProcess>(std::vector<std::string>{"/usr/bin/Xvfb", "-displayfd", "3", "-screen",
                                                              "0", screen, "-nolisten", "tcp"},
                                     std::map<std::string, std::optional<std::string>>{}, log, ready[1]);
  ::close(ready[1]);
  // Xvfb writes the display's number once it accepts connections.
  std::string number;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  pollfd p{ready[0], POLLIN, 0};
  // The short poll lets the deadline be checked. If Xvfb dies, the pipe closes, read gives 0 and
  // the loop ends; this works because the parent closed its own write end above.
  while (std::chrono::steady_clock::now() < end && ::poll(&p, 1, 100) >= 0) {
    char c = 0;
    if (!(p.revents & (POLLIN | POLLHUP))) continue;
    if (::read(ready[0], &c, 1) != 1 || c == '\n') break;
    number.push_back(c);
  }
  ::close(ready[0]);
  if (number.empty()) return nullptr;
  display = ":" + number;
  return xvfb;
}

// Binding to port 0 makes the system pick a free one, which getsockname reads back. Nothing holds
// the port afterwards, so use it soon.
int free_tcp_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

bool port_open(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  const bool up = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return up;
}

bool wait_for_port(int port, double seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (port_open(port)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

bool wait_for(const std::function<bool()>& done, double seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // One last question after the deadline catches a condition met during the final sleep, and means
  // `done` is asked even with zero seconds.
  return done();
}

}  // namespace hm::test
