/*
 * Turns the text of a minisign secret key file into a SecretKey, and uses such a key to write
 * public key and signature texts. decoded_key_line checks the outer layout first; read_secret_key
 * then removes the password encryption, compares the checksum and derives the public half again
 * before it hands a key out. public_key_text and sign check nothing themselves and rely on a key
 * that passed those steps. libsodium is initialised in read_secret_key, so that call belongs
 * before any signing.
 */
#include "minisign-sign.h"

#include <sodium.h>

#include <cstring>
#include <string>

#include "updater/base64.h"

namespace hm::publish {
namespace {

// Layout of the decoded key line (all integers little-endian):
// signature algorithm "Ed" (2), key derivation "Sc" or two zero bytes (2),
// checksum algorithm "B2" (2), scrypt salt (32), opslimit (8), memlimit (8),
// then the 104 possibly encrypted bytes: key id (8), secret key (64),
// BLAKE2b-256 checksum (32) over algorithm, key id and secret key.
constexpr std::size_t kSaltAt = 6;
constexpr std::size_t kOpsAt = kSaltAt + 32;
constexpr std::size_t kMemAt = kOpsAt + 8;
constexpr std::size_t kSealedAt = kMemAt + 8;
constexpr std::size_t kSealedSize = 8 + 64 + 32;
// The offsets come to 38, 46 and 54, so a decoded key line is 54 + 104 = 158 bytes.
// decoded_key_line insists on exactly this size, which is why later code can index the line
// without bounds checks.
constexpr std::size_t kKeySize = kSealedAt + kSealedSize;

// Wipes a buffer that held key material when it goes out of scope.
struct Wiped {
  // A reference, so the guard must be declared after its string and be destroyed before it. Only
  // the buffer the string owns at that moment is wiped: a string that grows after taking in key
  // bytes would leave them behind in its old buffer.
  std::string& text;
  ~Wiped() { sodium_memzero(text.data(), text.size()); }
};

const unsigned char* bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// Builds the number from the highest byte down: bytes 01 02 followed by six zeros give 0x0201, or
// 513. The cast keeps bytes from 0x80 up from being sign-extended over the rest. The caller must
// ensure that eight bytes exist at `at`.
std::uint64_t little_endian(const std::string& s, std::size_t at) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + static_cast<std::size_t>(i)]);
  return v;
}

Result<std::string> decoded_key_line(std::string_view text) {
  const auto first_end = text.find('\n');
  if (first_end == std::string_view::npos || !text.starts_with("untrusted comment: "))
    return err("This is not a minisign secret key file: it has no comment line.");
  std::string_view line = text.substr(first_end + 1);
  // Without a second line break, find gives npos and substr keeps the rest, so a file that lacks
  // its final line break still reads. Anything after the key line is ignored.
  line = line.substr(0, line.find('\n'));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  auto raw = updater::base64_decode(line, false);
  if (!raw || raw->size() != kKeySize)
    return err("This is not a minisign secret key file: its key line is damaged.");
  if (raw->compare(0, 2, "Ed") != 0)
    return err("This minisign secret key uses an unknown signature algorithm.");
  if (raw->compare(4, 2, "B2") != 0)
    return err("This minisign secret key uses an unknown checksum algorithm.");
  const bool scrypt = raw->compare(2, 2, "Sc") == 0;
  if (!scrypt && !((*raw)[2] == 0 && (*raw)[3] == 0))
    return err("This minisign secret key uses an unknown key derivation.");
  return raw;
}

}  // namespace

SecretKey::~SecretKey() { sodium_memzero(secret.data(), secret.size()); }

// Runs the same layout checks as read_secret_key, so a damaged file yields an error and not a
// false "not encrypted". No password or key derivation is involved.
Result<bool> secret_key_is_encrypted(std::string_view file_text) {
  auto raw = decoded_key_line(file_text);
  if (!raw) return raw.take_error();
  Wiped raw_wiped{*raw};
  return raw->compare(2, 2, "Sc") == 0;
}

Result<SecretKey> read_secret_key(std::string_view file_text, const std::optional<std::string>& password) {
  // sodium_init returns 1 when the library is already initialised, so only a negative result is a
  // failure and repeated calls do no harm.
  if (sodium_init() < 0) return err("The signature library could not be initialised.");
  auto raw = decoded_key_line(file_text);
  if (!raw) return raw.take_error();
  // Every buffer that holds key material is wiped on every way out.
  Wiped raw_wiped{*raw};
  std::string sealed = raw->substr(kSealedAt, kSealedSize);
  Wiped sealed_wiped{sealed};
  if (raw->compare(2, 2, "Sc") == 0) {
    if (!password) return err("The secret key is protected by a password, and none was given.");
    // The derived stream must be as long as the sealed part, because each of the 104 bytes is
    // XORed with its own stream byte.
    std::string stream(kSealedSize, '\0');
    Wiped stream_wiped{stream};
    if (crypto_pwhash_scryptsalsa208sha256(reinterpret_cast<unsigned char*>(stream.data()), stream.size(),
                                           password->data(), password->size(), bytes(*raw) + kSaltAt,
                                           little_endian(*raw, kOpsAt),
                                           static_cast<std::size_t>(little_endian(*raw, kMemAt))) != 0) {
      return err("The secret key could not be decrypted: not enough memory for its key derivation.");
    }
    // XOR with the same stream undoes the encryption. A wrong password raises no error here; it
    // merely yields other bytes, which the checksum comparison below catches.
    for (std::size_t i = 0; i < sealed.size(); ++i) sealed[i] = static_cast<char>(sealed[i] ^ stream[i]);
    sodium_memzero(stream.data(), stream.size());
  }
  std::string checked = raw->substr(0, 2);
  // Reserving all 74 bytes while the string holds only the algorithm name means the key bytes are
  // written into a buffer that is not moved afterwards.
  checked.reserve(2 + 8 + 64);
  checked.append(sealed, 0, 8 + 64);
  Wiped checked_wiped{checked};
  unsigned char checksum[32];
  crypto_generichash(checksum, sizeof checksum, bytes(checked), checked.size(), nullptr, 0);
  sodium_memzero(checked.data(), checked.size());
  const bool encrypted = raw->compare(2, 2, "Sc") == 0;
  // `minisign -G -W` leaves the checksum of an unencrypted key all zero.
  static constexpr unsigned char kNoChecksum[32] = {};
  // The exemption is limited to unencrypted keys, which then depend on the public-half comparison
  // alone. In `sealed` the key id takes bytes 0 to 7, the seed 8 to 39, the public half 40 to 71
  // and the checksum 72 to 103.
  const bool unchecked = !encrypted && sodium_memcmp(kNoChecksum, bytes(sealed) + 8 + 64, 32) == 0;
  if (!unchecked && sodium_memcmp(checksum, bytes(sealed) + 8 + 64, sizeof checksum) != 0) {
    return err(encrypted ? "Wrong password for that secret key."
                         : "The secret key is damaged: its checksum does not match.");
  }
  // The key's public half must belong to its seed.
  unsigned char public_key[crypto_sign_PUBLICKEYBYTES];
  unsigned char secret_key[crypto_sign_SECRETKEYBYTES];
  crypto_sign_seed_keypair(public_key, secret_key, bytes(sealed) + 8);
  sodium_memzero(secret_key, sizeof secret_key);
  // Ed25519 mixes the stored public half into each signature, so a half that does not match the
  // seed would give signatures that fail to verify.
  if (sodium_memcmp(public_key, bytes(sealed) + 8 + 32, sizeof public_key) != 0)
    return err(encrypted ? "Wrong password for that secret key." : "The secret key is damaged.");
  SecretKey key;
  std::memcpy(key.key_id.data(), sealed.data(), 8);
  std::memcpy(key.secret.data(), sealed.data() + 8, 64);
  sodium_memzero(sealed.data(), sealed.size());
  return key;
}

std::string base64(std::string_view in) {
  // The length macro counts a terminating zero: three input bytes need four characters plus that
  // zero, so five are allocated and the resize below leaves four. Empty input ends as an empty
  // string.
  std::string out(sodium_base64_ENCODED_LEN(in.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes(in), in.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(std::strlen(out.c_str()));
  return out;
}

namespace {

// Starts at the last byte, so an id stored as 01, six zero bytes, AB is shown as AB00000000000001.
std::string key_id_text(const SecretKey& key) {
  // Comments show the key id as one little-endian number in hexadecimal.
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (int i = 7; i >= 0; --i) {
    out.push_back(kHex[key.key_id[static_cast<std::size_t>(i)] >> 4]);
    out.push_back(kHex[key.key_id[static_cast<std::size_t>(i)] & 15]);
  }
  return out;
}

// Returns an owned copy of the raw bytes, not a view, so the result may outlive the array.
std::string view_of(const auto& array) {
  return std::string(reinterpret_cast<const char*>(array.data()), array.size());
}

}  // namespace

std::string public_key_text(const SecretKey& key) {
  // Skipping the first 32 bytes leaves out the seed and keeps the public half. The line is 2 + 8 +
  // 32 = 42 bytes before Base64.
  const std::string line = "Ed" + view_of(key.key_id) + view_of(key.secret).substr(32);
  return "untrusted comment: minisign public key " + key_id_text(key) + "\n" + base64(line) + "\n";
}

std::string sign(const SecretKey& key, std::string_view file, std::string_view trusted_comment) {
  unsigned char digest[crypto_generichash_BYTES_MAX];
  crypto_generichash(digest, sizeof digest, bytes(file), file.size(), nullptr, 0);
  unsigned char signature[crypto_sign_BYTES];
  crypto_sign_detached(signature, nullptr, digest, sizeof digest, key.secret.data());

  // The second signature covers the first one followed by the comment, which ties the comment to
  // this very file: neither can be exchanged without breaking it.
  std::string global_message(reinterpret_cast<const char*>(signature), sizeof signature);
  global_message += trusted_comment;
  unsigned char global[crypto_sign_BYTES];
  crypto_sign_detached(global, nullptr, bytes(global_message), global_message.size(), key.secret.data());

  const std::string line =
      "ED" + view_of(key.key_id) + std::string(reinterpret_cast<const char*>(signature), sizeof signature);
  return "untrusted comment: signature from minisign secret key\n" + base64(line) +
         "\ntrusted comment: " + std::string(trusted_comment) + "\n" +
         base64(std::string(reinterpret_cast<const char*>(global), sizeof global)) + "\n";
}

}  // namespace hm::publish
