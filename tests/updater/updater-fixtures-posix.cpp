/*
 * Runs the real minisign, openssl and python3 programs to give updater tests their keys,
 * signatures, certificates and HTTPS server. The helpers write into directories the caller names
 * and pass results on as paths or Base64 text, so a key has to exist before a file can be signed.
 * The server object makes its certificates first, then starts its child process, and learns the
 * port from the child's first line of output.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sodium.h>

#include <chrono>
#include <cstdio>
#include <sstream>
#include <thread>

#include "support.h"
#include "updater-fixtures.h"

extern char** environ;

namespace hm::test {

std::string base64(std::string_view bytes) {
  // The length counts the NUL that libsodium writes: 3 bytes give 4 characters and a size of 5,
  // empty input a size of 1, so the cut below cannot go under zero.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

namespace {

// ASSERT_EQ returns from this function only: a failed program marks the test as failed, but the
// caller goes on to its next step.
void run_ok(const std::vector<std::string>& argv) {
  auto run = run_program(argv[0], std::vector<std::string>(argv.begin() + 1, argv.end()));
  ASSERT_EQ(run.status, 0) << argv[0] << " failed: " << run.err << run.out;
}

}  // namespace

SigningKey make_signing_key(const fs::path& dir) {
  fs::create_directories(dir);
  SigningKey k{dir / "update.key", {}};
  const auto pub = dir / "update.pub";
  // -W sets no password, so neither this run nor later signing stops at a prompt; -f replaces a
  // pair left in `dir`.
  run_ok({"/usr/bin/minisign", "-G", "-W", "-f", "-p", pub.string(), "-s", k.secret_key.string()});
  k.pubkey = base64(read_file(pub));
  return k;
}

std::string sign_file(const SigningKey& key, const fs::path& file, bool legacy,
                      const std::string& trusted_comment) {
  // Appended, not swapped for the extension: u.msi gives u.msi.minisig.
  const auto sig = fs::path(file.string() + ".minisig");
  std::vector<std::string> argv{
      "/usr/bin/minisign", "-S", "-s",           key.secret_key.string(), "-m", file.string(), "-x",
      sig.string(),        "-t", trusted_comment};
  if (legacy) argv.push_back("-l");
  run_ok(argv);
  return base64(read_file(sig));
}

fs::path make_test_ca(const fs::path& dir, fs::path& cert, fs::path& key) {
  fs::create_directories(dir);
  const auto ca = dir / "ca.pem";
  const auto ca_key = dir / "ca.key";
  const auto csr = dir / "server.csr";
  const auto ext = dir / "server.ext";
  cert = dir / "server.pem";
  key = dir / "server.key";
  // Clients match the address in base() against this list. The request below doesn't carry it, so
  // the signing step adds it with -extfile.
  write_file(ext, "subjectAltName=IP:127.0.0.1,DNS:localhost\n");
  const std::string openssl = "/usr/bin/openssl";
  run_ok({openssl, "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
          "-keyout", ca_key.string(), "-out", ca.string(), "-days", "2", "-subj",
          "/CN=Harrowmere Updater Test CA"});
  run_ok({openssl, "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
          key.string(), "-out", csr.string(), "-subj", "/CN=127.0.0.1"});
  run_ok({openssl, "x509", "-req", "-in", csr.string(), "-CA", ca.string(), "-CAkey", ca_key.string(),
          "-CAcreateserial", "-out", cert.string(), "-days", "2", "-extfile", ext.string()});
  return ca;
}

UpdateServer::UpdateServer(const fs::path& work) : work_(work) {
  fs::create_directories(root());
  fs::path cert, key;
  ca_ = make_test_ca(work_ / "tls", cert, key);
  std::vector<std::string> args{"/usr/bin/python3", HM_UPDATER_TEST_DIR "/update-server.py",
                                root().string(),    cert.string(),
                                key.string(),       (work_ / "requests.log").string()};
  // Built before the fork, so the child need not allocate memory. The pointers lead into `args`,
  // which must not change until execve.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const std::string log = (work_ / "server.log").string();
  int out[2];
  if (::pipe(out) != 0) {
    ADD_FAILURE() << "pipe failed";
    return;
  }
  pid_ = ::fork();
  if (pid_ == 0) {
    // Ends with the test process even when that one crashes, and holds none
    // of its outputs: CTest waits for those to close before it reports.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    const int log_fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (log_fd < 0 || ::dup2(out[1], 1) < 0 || ::dup2(log_fd, 2) < 0) ::_exit(127);
    ::close(out[0]);
    ::close(out[1]);
    ::execve(argv[0], argv.data(), environ);
    ::_exit(127);
  }
  ::close(out[1]);
  if (pid_ < 0) {
    ::close(out[0]);
    ADD_FAILURE() << "could not start the update server";
    return;
  }
  // Blocks until the child ends its first line or exits. With the parent's write end closed, an
  // exit reads as end of file, leaving the line empty and the port 0.
  std::string line;
  char c;
  while (::read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
  ::close(out[0]);
  port_ = line.empty() ? 0 : std::stoi(line);
  if (port_ == 0) ADD_FAILURE() << "the update server did not start: " << read_file(log);
}

UpdateServer::~UpdateServer() {
  // After a failed pipe or fork pid_ is -1, and kill(-1) would signal every process this user may
  // signal. The wait reaps the child.
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
}

std::vector<json::Value> UpdateServer::requests() const {
  std::vector<json::Value> out;
  std::istringstream in(read_file(work_ / "requests.log"));
  for (std::string line; std::getline(in, line);) {
    // Lines that don't parse are skipped, such as one still being written.
    if (auto v = json::parse(line)) out.push_back(std::move(*v));
  }
  return out;
}

void write_recording_installer(const fs::path& path) {
  // The package is copied first and the record renamed into place last, so once "$HM_RECORD"
  // exists, its lines and the copy are finished.
  write_file(path,
             "#!/bin/sh\n"
             "[ -n \"$2\" ] && [ -f \"$2\" ] && cp \"$2\" \"$HM_RECORD.package\"\n"
             "printf '%s\\n' \"$@\" > \"$HM_RECORD.tmp\" && mv \"$HM_RECORD.tmp\" \"$HM_RECORD\"\n");
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
}

std::vector<std::string> wait_for_record(const fs::path& file) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // Existence is enough to wait for, as the installer's rename never shows a half-written record.
  while (!fs::exists(file) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::vector<std::string> lines;
  std::istringstream in(read_file(file));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace hm::test
