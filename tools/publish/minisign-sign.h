#pragma once
// Signing with a minisign secret key file, as `minisign -S` does: prehashed
// ("ED", Ed25519 over the BLAKE2b-512 of the file) with a trusted comment.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace hm::publish {

struct SecretKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> secret{};  // libsodium's Ed25519 secret key (seed, then public half)
  SecretKey() = default;
  SecretKey(const SecretKey&) = default;
  SecretKey& operator=(const SecretKey&) = default;
  // Every copy wipes its secret when it goes.
  ~SecretKey();
};

// Reads the text of a key file that `minisign -G` wrote. An encrypted key
// needs `password`; a wrong one is refused by the key's own checksum.
Result<SecretKey> read_secret_key(std::string_view file_text, const std::optional<std::string>& password);

// True when the key file's text says its key is encrypted with a password.
Result<bool> secret_key_is_encrypted(std::string_view file_text);

// The text of the public key file (comment line, key line) for `key`.
std::string public_key_text(const SecretKey& key);

// The four-line text of a signature file over `bytes`. `trusted_comment`
// is signed too; `minisign -V` prints it.
std::string sign(const SecretKey& key, std::string_view bytes, std::string_view trusted_comment);

// Standard Base64 of `bytes`, unwrapped.
std::string base64(std::string_view bytes);

}  // namespace hm::publish
