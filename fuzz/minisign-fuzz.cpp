// The minisign key and signature parsers and the verification. The input is a
// public key, a signature (read both as Base64 of the signature file, as update
// manifests carry it, and as the file's own text, as a game manifest's
// .minisig is) and a file, separated by NUL bytes. The target also
// holds a real key with two signatures (prehashed and legacy) of one file:
// whatever the fuzzer changes, a verification that involves the real key or a
// real signature succeeds only for exactly the signed bytes.
#include <cstdint>
#include <string_view>

#include "fuzz-support.h"
#include "updater/minisign.h"

namespace {

using namespace std::string_view_literals;

constexpr std::string_view kKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgQUFGRjY3QjQyNTZBNjk5QQpSV1NhYVdvbHRHZi9xcDhtcjRDVHNL"
    "ams1Ump3THFmekd6K3ZvdnNrK2V3aC9Ka3ZIdzA3MUVtUAo="sv;
constexpr std::string_view kSignatures[] = {
    // Prehashed ("ED").
    "dW50cnVzdGVkIGNvbW1lbnQ6IHNpZ25hdHVyZSBmcm9tIG1pbmlzaWduIHNlY3JldCBrZXkKUlVTYWFXb2x0R2YvcW1NdDQxVHhIKzZQ"
    "NTFUUXlTOVU5aGh5OFNWK0ZtRmt1VExJNGxaUS91UThYYnZneFpHU3hobFlJT3NCTVJDTnJGM0lXUmFLWVd1NU5jd3F3emNsZFFRPQp0"
    "cnVzdGVkIGNvbW1lbnQ6IGhhcnJvd21lcmUgdGVzdCB1cGRhdGUKamJSdHZOSjdJYXo1YjBYL3VOeFhuZ3JXSTIxd1licDJ4azV2ZjF1"
    "VHBZNU4vMy8zQU9uVXdycm04UUo3TnVydXkzMDF1dW9paVFJK0JrOWhDNFZaRHc9PQo="sv,
    // Legacy ("Ed"), over the file itself.
    "dW50cnVzdGVkIGNvbW1lbnQ6IHNpZ25hdHVyZSBmcm9tIG1pbmlzaWduIHNlY3JldCBrZXkKUldTYWFXb2x0R2YvcXRxK1hNY0w3Y2NQ"
    "TjdSelQ4akkvK2NpaXpraDY5bFdpYkhzVTNGaDJKTXZ4SlgwaWxYQkFRc09FazBBS0s0U2NQV1RIZUxZWklHT2pRQjFZS3NKUndrPQp0"
    "cnVzdGVkIGNvbW1lbnQ6IGxlZ2FjeQphYTU1SmZybFFPTjgvbUM5ZlpybktWVGlFbktzczRXU21FVk9VUUVjanY2L3BrSTdSL3FPVHdK"
    "U2tEL0lDUkJaSG1ZNVV0SS9mbzBZbzg1NUlLL29BZz09Cg=="sv,
};
constexpr std::string_view kFile =
    "the update the update the update the update the update the update the update the update the update "
    "the update "sv;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The properties below mean something only if the held pair verifies.
  for (std::string_view sig : kSignatures) {
    hm::fuzz::require(static_cast<bool>(hm::updater::verify_minisign(kKey, sig, kFile)),
                      "the held signature verifies");
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  using namespace hm;
  std::string_view rest = fuzz::text_of(data, size);
  std::string_view parts[3];
  for (int i = 0; i < 2; ++i) {
    const auto nul = rest.find('\0');
    if (nul == std::string_view::npos) return 0;
    parts[i] = rest.substr(0, nul);
    rest.remove_prefix(nul + 1);
  }
  parts[2] = rest;
  const std::string_view key = parts[0], signature = parts[1], file = parts[2];

  auto r = updater::verify_minisign(key, signature, file);
  if (!r) fuzz::require(!r.error().empty(), "a refusal says why");
  auto t = updater::verify_minisign_text(key, signature, file);
  if (!t) fuzz::require(!t.error().empty(), "a refusal says why");
  if (file == kFile) return 0;
  // Only the held secret key ever signed anything, and only kFile. (A prehashed
  // signature relabelled as legacy holds for the 64-byte BLAKE2b digest of
  // kFile: the format allows it, so that length is left out here.)
  if (file.size() != 64) {
    fuzz::require(!updater::verify_minisign(kKey, signature, file),
                  "the real key accepts only the signed file");
    fuzz::require(!updater::verify_minisign_text(kKey, signature, file),
                  "the real key accepts only the signed file");
  }
  for (std::string_view sig : kSignatures) {
    fuzz::require(!updater::verify_minisign(key, sig, file), "a real signature covers only the signed file");
    fuzz::require(!updater::verify_minisign(kKey, sig, file), "the real pair accepts only the signed file");
  }
  return 0;
}
