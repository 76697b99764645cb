#pragma once
// Real parts for the updater tests: minisign keys and signatures made by the
// minisign program, a test certificate authority made by openssl, an HTTPS
// server on loopback, and recording installers that stand in for msiexec.
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"

namespace hm::test {

namespace fs = std::filesystem;

std::string base64(std::string_view bytes);

struct SigningKey {
  fs::path secret_key;
  std::string pubkey;  // the configuration's form: Base64 of the public key file
};
// A fresh minisign key pair without a password, in `dir`.
SigningKey make_signing_key(const fs::path& dir);

// The manifest's form of a signature of `file`: Base64 of the .minisig text.
// Prehashed ("ED") by default, legacy ("Ed") with `legacy`.
std::string sign_file(const SigningKey& key, const fs::path& file, bool legacy = false,
                      const std::string& trusted_comment = "harrowmere test update");

// A CA and a certificate for 127.0.0.1, made in `dir`; answers the CA file.
fs::path make_test_ca(const fs::path& dir, fs::path& cert, fs::path& key);

// update-server.py over HTTPS, serving the files of `root`; stopped with its owner.
class UpdateServer {
 public:
  explicit UpdateServer(const fs::path& work);
  ~UpdateServer();
  UpdateServer(const UpdateServer&) = delete;
  UpdateServer& operator=(const UpdateServer&) = delete;

  fs::path root() const { return work_ / "www"; }
  fs::path ca_file() const { return ca_; }
  std::string base() const { return "https://127.0.0.1:" + std::to_string(port_); }
  // The requests seen so far, oldest first.
  std::vector<json::Value> requests() const;

 private:
  fs::path work_;
  fs::path ca_;
  int port_ = 0;
  pid_t pid_ = -1;
};

// A program at `path` that records its arguments, one per line, in the file
// named by the environment variable HM_RECORD, and copies the file named by
// its second argument (the package after "/i") to "$HM_RECORD.package".
void write_recording_installer(const fs::path& path);

// Waits up to five seconds for `file` to appear and answers its lines.
std::vector<std::string> wait_for_record(const fs::path& file);

}  // namespace hm::test
