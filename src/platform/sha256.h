#pragma once
// Incremental SHA-256 from the system's crypto library: OpenSSL on POSIX
// (sha256-posix.cpp), CNG on Windows (sha256-win32.cpp).
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace hm {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::string_view bytes);
  std::array<std::uint8_t, 32> finish();
  // finish() as 64 lowercase hexadecimal digits.
  std::string finish_hex();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace hm
