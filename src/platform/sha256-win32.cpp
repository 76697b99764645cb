// SHA-256 through CNG (bcrypt).
#include <windows.h>
// windows.h first: bcrypt.h needs its types.
#include <bcrypt.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/sha256.h"

namespace hm {

namespace {

// CNG fails here only on a broken system; the interface has no error path.
void check(NTSTATUS status, const char* what) {
  if (!BCRYPT_SUCCESS(status)) {
    std::fprintf(stderr, "SHA-256: %s failed (NTSTATUS 0x%08lx)\n", what, static_cast<unsigned long>(status));
    std::abort();
  }
}

BCRYPT_ALG_HANDLE provider() {
  static BCRYPT_ALG_HANDLE handle = [] {
    BCRYPT_ALG_HANDLE h = nullptr;
    check(::BCryptOpenAlgorithmProvider(&h, BCRYPT_SHA256_ALGORITHM, nullptr, 0),
          "BCryptOpenAlgorithmProvider");
    return h;
  }();
  return handle;
}

}  // namespace

struct Sha256::State {
  std::vector<UCHAR> object;
  BCRYPT_HASH_HANDLE hash = nullptr;

  State() {
    DWORD size = 0;
    ULONG got = 0;
    check(::BCryptGetProperty(provider(), BCRYPT_OBJECT_LENGTH, reinterpret_cast<PUCHAR>(&size), sizeof(size),
                              &got, 0),
          "BCryptGetProperty");
    object.resize(size);
    check(::BCryptCreateHash(provider(), &hash, object.data(), size, nullptr, 0, 0), "BCryptCreateHash");
  }
  ~State() { ::BCryptDestroyHash(hash); }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {}
Sha256::~Sha256() = default;

void Sha256::update(std::string_view bytes) {
  while (!bytes.empty()) {
    ULONG n = static_cast<ULONG>(std::min<std::size_t>(bytes.size(), 1u << 30));
    check(::BCryptHashData(state_->hash, reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data())), n, 0),
          "BCryptHashData");
    bytes.remove_prefix(n);
  }
}

std::array<std::uint8_t, 32> Sha256::finish() {
  std::array<std::uint8_t, 32> digest{};
  check(::BCryptFinishHash(state_->hash, digest.data(), static_cast<ULONG>(digest.size()), 0),
        "BCryptFinishHash");
  return digest;
}

std::string Sha256::finish_hex() {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : finish()) {
    out += kHex[b >> 4];
    out += kHex[b & 0xF];
  }
  return out;
}

}  // namespace hm
