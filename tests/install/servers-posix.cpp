/*
 * Runs the outside programs the install tests talk to: openssl for a throwaway certificate
 * authority, nginx serving one directory over HTTP and HTTPS, and a Python fault server.
 * ServerProcess owns one forked child and stops it when destroyed; Nginx and FaultServer each hold
 * one. Nginx picks its ports beforehand and writes them into its config, while the fault server
 * reports its own port on its first output line; both are then polled until they accept
 * connections. make_test_ca has to run before Nginx, whose config names the certificate files.
 * Most setup failures are recorded as gtest failures and not thrown, so the caller carries on.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "servers.h"
#include "support.h"

namespace hm::test {

namespace {

// The pointers lead into the strings of store, which must outlive the result and stay unchanged.
// The closing null is what execv uses to find the end.
std::vector<char*> c_argv(std::vector<std::string>& store) {
  std::vector<char*> argv;
  for (auto& a : store) argv.push_back(a.data());
  argv.push_back(nullptr);
  return argv;
}

// Call only in a forked child. The program needs a path in args[0], as execv does not search PATH.
// If execv fails, _exit leaves with 127 without running the exit handlers or flushing the buffers
// copied from the test process. The death signal is tied to the thread that forked, so a server
// should be started from a thread that outlives it.
[[noreturn]] void exec_child(std::vector<std::string> args) {
  // Ends with the test process, even when that one crashes.
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  auto argv = c_argv(args);
  ::execv(argv[0], argv.data());
  ::_exit(127);
}

}  // namespace

// With first_line the constructor blocks until the child has printed a line or closed its output;
// without it the child shares the test's stdout and the constructor returns at once.
ServerProcess::ServerProcess(const std::vector<std::string>& argv, std::string* first_line) {
  int out[2] = {-1, -1};
  if (first_line && ::pipe(out) != 0) {
    ADD_FAILURE() << "pipe failed";
    return;
  }
  pid_ = ::fork();
  if (pid_ == 0) {
    if (first_line) {
      ::dup2(out[1], 1);
      ::close(out[0]);
      ::close(out[1]);
    }
    exec_child(argv);
  }
  // The parent has to close its copy of the write end before reading. Otherwise a child that dies
  // without printing would never give end of file, and the read below would hang.
  if (!first_line) return;
  ::close(out[1]);
  // Ends without the newline, and stays empty if the child exits before writing anything.
  std::string line;
  char c;
  while (::read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
  ::close(out[0]);
  *first_line = line;
}

ServerProcess::~ServerProcess() {
  // No child was started. The check matters because kill with 0 or -1 would signal the whole
  // process group or every process it may reach.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  // Gives the child about 2 seconds (200 x 10 ms) to end by itself before SIGKILL, which cannot be
  // ignored, so the last wait may block.
  for (int i = 0; i < 200; ++i) {
    if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
}

// Zero from waitpid means the child has not ended yet. Once it has, this call also collects its
// exit status.
bool ServerProcess::running() { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }

// Returns the exit code, 127 if the program could not be started, or -1 if a signal ended it.
// Output is appended, so several steps can share one log.
int run_logged(const std::vector<std::string>& argv, const fs::path& log) {
  pid_t pid = ::fork();
  if (pid == 0) {
    int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    ::dup2(fd, 1);
    ::dup2(fd, 2);
    exec_child(argv);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free one, which getsockname then reads back. The socket is
  // closed before returning, so nothing reserves the port for the caller.
  addr.sin_port = 0;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

bool wait_for_port(int port) {
  // Up to 500 tries 10 ms apart, about 5 seconds. Each try takes a new socket, since one whose
  // connect failed cannot be reliably reused. Success shows that something listens there, not
  // which process it is.
  for (int i = 0; i < 500; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    bool up = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    if (up) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TestCa make_test_ca(const fs::path& dir) {
  fs::create_directories(dir);
  TestCa ca{dir / "ca.pem", dir / "server.pem", dir / "server.key"};
  const fs::path log = dir / "openssl.log";
  const std::string o = kOpenssl;
  write_file(dir / "server.ext",
             "subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n"
             "keyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n");
  // The order matters: the CA key and certificate, then the server key and signing request, then
  // the CA signs that request.
  const std::vector<std::vector<std::string>> steps = {
      {o,
       "req",
       "-x509",
       "-newkey",
       "ec",
       "-pkeyopt",
       "ec_paramgen_curve:prime256v1",
       "-nodes",
       "-keyout",
       (dir / "ca.key").string(),
       "-out",
       ca.ca_cert.string(),
       "-days",
       "2",
       "-subj",
       "/CN=Harrowmere Test CA",
       "-addext",
       "basicConstraints=critical,CA:TRUE",
       "-addext",
       "keyUsage=critical,keyCertSign,cRLSign"},
      {o, "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
       ca.server_key.string(), "-out", (dir / "server.csr").string(), "-subj", "/CN=localhost"},
      {o, "x509", "-req", "-in", (dir / "server.csr").string(), "-CA", ca.ca_cert.string(), "-CAkey",
       (dir / "ca.key").string(), "-CAcreateserial", "-out", ca.server_cert.string(), "-days", "2",
       "-extfile", (dir / "server.ext").string()},
  };
  for (const auto& step : steps) {
    if (run_logged(step, log) != 0) ADD_FAILURE() << "openssl failed:\n" << read_file(log);
  }
  return ca;
}

Nginx::Nginx(const fs::path& www, const fs::path& work, const TestCa& ca) : work_(work) {
  fs::create_directories(work / "tmp");
  // A port taken by someone else between free_port() and nginx's bind: try again.
  for (int attempt = 0; attempt < 5; ++attempt) {
    http_port_ = free_port();
    https_port_ = free_port();
    const std::string w = work.string();
    // /to-http/<path> and /to-https/<path> redirect to <path> on either server;
    // /as-given?<location> answers a redirect to <location> exactly as written.
    const std::string redirects =
        "    location ~ ^/to-http(/.*)$ { return 302 http://127.0.0.1:" + std::to_string(http_port_) +
        "$1; }\n"
        "    location ~ ^/to-https(/.*)$ { return 302 https://127.0.0.1:" +
        std::to_string(https_port_) +
        "$1; }\n"
        "    location = /as-given { return 302 $args; }\n";
    // Rewritten on each attempt because the ports are part of it. "daemon off" keeps nginx in the
    // process that was forked, the one ServerProcess watches and stops. The log puts the
    // connection number first, which shows which requests shared a connection.
    write_file(work / "nginx.conf",
               "user root;\n"
               "daemon off;\n"
               "worker_processes 1;\n"
               "error_log " +
                   w +
                   "/error.log;\n"
                   "pid " +
                   w +
                   "/nginx.pid;\n"
                   "events { worker_connections 64; }\n"
                   "http {\n"
                   "  log_format conn '$connection $request_uri $status';\n"
                   "  access_log " +
                   w +
                   "/access.log conn;\n"
                   "  client_body_temp_path " +
                   w +
                   "/tmp/body;\n"
                   "  proxy_temp_path " +
                   w +
                   "/tmp/proxy;\n"
                   "  fastcgi_temp_path " +
                   w +
                   "/tmp/fastcgi;\n"
                   "  uwsgi_temp_path " +
                   w +
                   "/tmp/uwsgi;\n"
                   "  scgi_temp_path " +
                   w +
                   "/tmp/scgi;\n"
                   "  default_type application/octet-stream;\n"
                   "  sendfile on;\n"
                   "  keepalive_requests 10000;\n"
                   "  server {\n"
                   "    listen 127.0.0.1:" +
                   std::to_string(http_port_) +
                   ";\n"
                   "    root " +
                   www.string() + ";\n" + redirects +
                   "  }\n"
                   "  server {\n"
                   "    listen 127.0.0.1:" +
                   std::to_string(https_port_) +
                   " ssl;\n"
                   "    ssl_certificate " +
                   ca.server_cert.string() +
                   ";\n"
                   "    ssl_certificate_key " +
                   ca.server_key.string() +
                   ";\n"
                   "    root " +
                   www.string() + ";\n" + redirects +
                   "  }\n"
                   "}\n");
    process_ = std::make_unique<ServerProcess>(std::vector<std::string>{
        kNginx, "-p", w, "-e", w + "/error.log", "-c", (work / "nginx.conf").string()});
    // The ports answering is not enough: another program may have taken them while nginx failed to
    // bind and quit, so the child must be alive too.
    if (wait_for_port(http_port_) && wait_for_port(https_port_) && process_->running()) return;
    process_.reset();
  }
  ADD_FAILURE() << "nginx did not start:\n" << read_file(work / "error.log");
}

// nginx logs a request once it is finished, so a client can have its answer before the line is
// written. The file is read again every 100 ms until the line count holds still, for at most 20
// rounds: counts of 3, 5, 5 return the five lines after two rounds.
std::vector<std::string> Nginx::settled_access_log() const {
  auto read = [&] {
    std::vector<std::string> lines;
    std::ifstream in(work_ / "access.log");
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  };
  auto lines = read();
  for (int i = 0; i < 20; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto now = read();
    if (now.size() == lines.size()) break;
    lines = std::move(now);
  }
  return lines;
}

FaultServer::FaultServer(const fs::path& files) {
  std::string line;
  process_ = std::make_unique<ServerProcess>(
      std::vector<std::string>{kPython, HM_INSTALL_TEST_DIR "/fault-server.py", files.string()}, &line);
  // A script that died without printing leaves an empty line, which atoi turns into 0; that fails
  // right away without the wait for a port.
  port_ = std::atoi(line.c_str());
  if (port_ <= 0 || !wait_for_port(port_)) ADD_FAILURE() << "fault server did not start";
}

}  // namespace hm::test
