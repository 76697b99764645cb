#include "updater/minisign.h"

#include <sodium.h>

#include <array>
#include <vector>

#include "updater/base64.h"

namespace hm::updater {
namespace {

constexpr std::size_t kKeyIdBytes = 8;
constexpr std::string_view kInvalidEncoding = "Invalid encoding in minisign data";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

struct PublicKey {
  std::array<unsigned char, kKeyIdBytes> key_id{};
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> key{};
};

struct Signature {
  bool prehashed = false;
  std::array<unsigned char, kKeyIdBytes> key_id{};
  std::array<unsigned char, crypto_sign_BYTES> signature{};
  std::string trusted_comment;
  std::array<unsigned char, crypto_sign_BYTES> global_signature{};
};

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    auto line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

template <std::size_t N>
void copy_into(std::array<unsigned char, N>& to, std::string_view from) {
  for (std::size_t i = 0; i < N; ++i) to[i] = static_cast<unsigned char>(from[i]);
}

Result<PublicKey> read_public_key(std::string_view pubkey_b64) {
  if (pubkey_b64.empty()) {
    return err(
        "No public key for update signatures is configured in this launcher build, so no update can be "
        "verified or installed.");
  }
  auto text = base64_decode(pubkey_b64, true);
  if (!text) return text.take_error();
  auto lines = split_lines(*text);
  // The comment line is optional; the key line follows it.
  std::size_t at = 0;
  if (!lines.empty() && std::string_view(lines[0]).starts_with("untrusted comment:")) at = 1;
  if (at >= lines.size()) return err(std::string(kInvalidEncoding));
  auto raw = base64_decode(lines[at], false);
  if (!raw || raw->size() != 2 + kKeyIdBytes + crypto_sign_PUBLICKEYBYTES)
    return err(std::string(kInvalidEncoding));
  if (raw->substr(0, 2) != "Ed")
    return err("This signature algorithm is not supported by this implementation");
  PublicKey key;
  copy_into(key.key_id, std::string_view(*raw).substr(2, kKeyIdBytes));
  copy_into(key.key, std::string_view(*raw).substr(2 + kKeyIdBytes));
  return key;
}

bool starts_as_signature(std::string_view text) { return text.starts_with("untrusted comment:"); }

Result<Signature> read_signature(std::string_view text) {
  if (!starts_as_signature(text)) return err(std::string(kInvalidEncoding));
  auto lines = split_lines(text);
  if (lines.size() < 4 || !std::string_view(lines[2]).starts_with(kTrustedPrefix))
    return err(std::string(kInvalidEncoding));
  for (std::size_t i = 4; i < lines.size(); ++i) {
    if (!lines[i].empty()) return err(std::string(kInvalidEncoding));
  }
  auto sig = base64_decode(lines[1], false);
  if (!sig || sig->size() != 2 + kKeyIdBytes + crypto_sign_BYTES) return err(std::string(kInvalidEncoding));
  auto global = base64_decode(lines[3], false);
  if (!global || global->size() != crypto_sign_BYTES) return err(std::string(kInvalidEncoding));

  Signature s;
  const auto algorithm = sig->substr(0, 2);
  if (algorithm == "ED") {
    s.prehashed = true;
  } else if (algorithm != "Ed") {
    return err("Unexpected signature algorithm");
  }
  copy_into(s.key_id, std::string_view(*sig).substr(2, kKeyIdBytes));
  copy_into(s.signature, std::string_view(*sig).substr(2 + kKeyIdBytes));
  s.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  copy_into(s.global_signature, *global);
  return s;
}

const unsigned char* bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// Both signatures over `message` (the file, or its BLAKE2b-512 for a prehashed one).
Result<std::string> check(const PublicKey& key, Signature& sig, std::string_view message) {
  if (crypto_sign_verify_detached(sig.signature.data(), bytes(message), message.size(), key.key.data()) !=
      0) {
    return err("The signature verification failed");
  }
  std::string global_message(reinterpret_cast<const char*>(sig.signature.data()), sig.signature.size());
  global_message += sig.trusted_comment;
  if (crypto_sign_verify_detached(sig.global_signature.data(), bytes(global_message), global_message.size(),
                                  key.key.data()) != 0) {
    return err("The signature verification failed");
  }
  return std::move(sig.trusted_comment);
}

Result<std::string> verify(const PublicKey& key, Signature& sig, std::string_view file) {
  if (sig.key_id != key.key_id) return err(std::string(kOtherKeyText));
  if (!sig.prehashed) return check(key, sig, file);
  std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
  crypto_generichash(digest.data(), digest.size(), bytes(file), file.size(), nullptr, 0);
  return check(key, sig, std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

struct KeyAndSignature {
  PublicKey key;
  Signature sig;
};

// The key and a signature file's own text, read for a verification.
Result<KeyAndSignature> read_key_and_signature(std::string_view pubkey_b64, std::string_view signature_text) {
  if (sodium_init() < 0) return err("The signature library could not be initialised");
  auto key = read_public_key(pubkey_b64);
  if (!key) return key.take_error();
  auto sig = read_signature(signature_text);
  if (!sig) return sig.take_error();
  return KeyAndSignature{*key, std::move(*sig)};
}

}  // namespace

Result<std::string> verify_minisign(std::string_view pubkey_b64, std::string_view signature_b64,
                                    std::string_view file) {
  if (sodium_init() < 0) return err("The signature library could not be initialised");
  auto key = read_public_key(pubkey_b64);
  if (!key) return key.take_error();
  auto text = base64_decode(signature_b64, true);
  if (!text) return text.take_error();
  if (!starts_as_signature(*text)) {
    return err(
        "The update signature is not decodable: it must be the Base64 encoding of the whole text of "
        "the minisign signature file.");
  }
  auto sig = read_signature(*text);
  if (!sig) return sig.take_error();
  return verify(*key, *sig, file);
}

Result<std::string> verify_minisign_text(std::string_view pubkey_b64, std::string_view signature_text,
                                         std::string_view file) {
  auto read = read_key_and_signature(pubkey_b64, signature_text);
  if (!read) return read.take_error();
  return verify(read->key, read->sig, file);
}

struct MinisignVerifier::State {
  PublicKey key;
  Signature sig;
  crypto_generichash_state hash;
  std::string file;  // a legacy signature's file, whole
};

MinisignVerifier::MinisignVerifier(std::unique_ptr<State> state) : state_(std::move(state)) {}
MinisignVerifier::MinisignVerifier(MinisignVerifier&&) noexcept = default;
MinisignVerifier& MinisignVerifier::operator=(MinisignVerifier&&) noexcept = default;
MinisignVerifier::~MinisignVerifier() = default;

Result<MinisignVerifier> MinisignVerifier::start(std::string_view pubkey_b64,
                                                 std::string_view signature_text) {
  auto read = read_key_and_signature(pubkey_b64, signature_text);
  if (!read) return read.take_error();
  if (read->sig.key_id != read->key.key_id) return err(std::string(kOtherKeyText));
  auto state = std::make_unique<State>();
  state->key = read->key;
  state->sig = std::move(read->sig);
  crypto_generichash_init(&state->hash, nullptr, 0, crypto_generichash_BYTES_MAX);
  return MinisignVerifier(std::move(state));
}

void MinisignVerifier::update(std::string_view piece) {
  if (state_->sig.prehashed) {
    crypto_generichash_update(&state_->hash, bytes(piece), piece.size());
  } else {
    state_->file.append(piece);
  }
}

Result<std::string> MinisignVerifier::finish() {
  if (!state_->sig.prehashed) return check(state_->key, state_->sig, state_->file);
  std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
  crypto_generichash_final(&state_->hash, digest.data(), digest.size());
  return check(state_->key, state_->sig,
               std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

}  // namespace hm::updater
