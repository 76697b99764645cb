#pragma once
// Real servers for the install tests, started and stopped by the test: nginx
// (plain HTTP and HTTPS with a test certificate authority made by the openssl
// command) and the fault-injecting server fault-server.py.
#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace hm::test {

namespace fs = std::filesystem;

inline constexpr const char* kNginx = "/usr/sbin/nginx";
inline constexpr const char* kPython = "/usr/bin/python3";
inline constexpr const char* kOpenssl = "/usr/bin/openssl";

// A child process that is ended (SIGTERM, then SIGKILL) with its owner, or
// with the test process itself.
class ServerProcess {
 public:
  // Starts `argv`; with `first_line`, waits for and returns the child's first
  // line of standard output. Failures stop the test with a fatal message.
  ServerProcess(const std::vector<std::string>& argv, std::string* first_line = nullptr);
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;
  bool running();

 private:
  pid_t pid_ = -1;
};

// Runs a program to its end with its output in `log`; answers its exit status.
int run_logged(const std::vector<std::string>& argv, const fs::path& log);

// A port on 127.0.0.1 that was free a moment ago.
int free_port();
// True once something accepts connections on 127.0.0.1:port.
bool wait_for_port(int port);

struct TestCa {
  fs::path ca_cert;      // trust this (launcher-cli --config extraCaFile)
  fs::path server_cert;  // for 127.0.0.1 and localhost, signed by ca_cert
  fs::path server_key;
};
// A certificate authority and a server certificate, made in `dir`.
TestCa make_test_ca(const fs::path& dir);

class Nginx {
 public:
  // Serves `www` over HTTP and HTTPS on loopback; its configuration, logs and
  // temporary files go in `work`.
  Nginx(const fs::path& www, const fs::path& work, const TestCa& ca);
  std::string http_base() const { return "http://127.0.0.1:" + std::to_string(http_port_); }
  std::string https_base() const { return "https://127.0.0.1:" + std::to_string(https_port_); }
  // The access log: one "connection-number uri status" line per request.
  // nginx logs a request just after its last byte went out: this waits until
  // the log has stopped growing.
  std::vector<std::string> settled_access_log() const;

 private:
  fs::path work_;
  int http_port_ = 0;
  int https_port_ = 0;
  std::unique_ptr<ServerProcess> process_;
};

class FaultServer {
 public:
  // `files`: the folder behind its /manifest/<name> route.
  explicit FaultServer(const fs::path& files);
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  int port_ = 0;
  std::unique_ptr<ServerProcess> process_;
};

}  // namespace hm::test
