#pragma once
// Verification of minisign signatures (Ed25519; legacy "Ed" over the file,
// prehashed "ED" over its BLAKE2b-512), as the update publisher makes them.
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"

namespace hm::updater {

// `pubkey_b64`: Base64 of the public key file's text (comment line, key line).
// `signature_b64`: Base64 of the signature file's text (four lines).
// Both outer encodings may be wrapped over several lines. Succeeds only when
// the file's signature and the global signature over the trusted comment hold,
// and then answers the trusted comment (without its "trusted comment: ").
Result<std::string> verify_minisign(std::string_view pubkey_b64, std::string_view signature_b64,
                                    std::string_view file);

// The same, given the signature file's own text (a detached .minisig file).
Result<std::string> verify_minisign_text(std::string_view pubkey_b64, std::string_view signature_text,
                                         std::string_view file);

// Verification of a file that arrives piece by piece. A prehashed signature
// hashes the pieces as they come; a legacy one signs the file itself, so the
// verifier holds the file whole until finish.
class MinisignVerifier {
 public:
  // Reads the key and the signature file's text; fails as verify_minisign_text
  // does before it looks at the file (the other key's text among them).
  static Result<MinisignVerifier> start(std::string_view pubkey_b64, std::string_view signature_text);
  MinisignVerifier(MinisignVerifier&&) noexcept;
  MinisignVerifier& operator=(MinisignVerifier&&) noexcept;
  ~MinisignVerifier();

  void update(std::string_view piece);
  // What verify_minisign_text answers for the file the pieces make up.
  Result<std::string> finish();

 private:
  struct State;
  explicit MinisignVerifier(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// The error of both when the signature names another key than `pubkey_b64`.
inline constexpr std::string_view kOtherKeyText =
    "The signature was created with a different key than the one provided";

}  // namespace hm::updater
