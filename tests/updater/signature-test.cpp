// Update signatures made by the minisign program, verified before anything is written.
#include <gtest/gtest.h>

#include <string>

#include "support.h"
#include "updater-fixtures.h"
#include "updater/base64.h"
#include "updater/minisign.h"

namespace hm::test {
namespace {

using updater::base64_decode;
using updater::verify_minisign;

TEST(Base64, DecodesStrictlyWithClearMessages) {
  struct Case {
    const char* in;
    bool wrapped;
    const char* out;    // decoded bytes, when valid
    const char* error;  // otherwise
  } cases[] = {
      {"", false, "", nullptr},
      {"aGk=", false, "hi", nullptr},
      {"aGVsbG8=", false, "hello", nullptr},
      {"aGVs\r\nbG8=\n", true, "hello", nullptr},
      {"aGVs\nbG8=", false, nullptr, "Invalid Base64: unexpected byte 0x0A at offset 4"},
      {"aGVs-bG8=", false, nullptr, "Invalid Base64: unexpected '-' at offset 4"},
      {"aGVsbG8", false, nullptr,
       "Invalid Base64: the length 7 is not a multiple of 4 (is the padding missing?)"},
      {"aG=k", false, nullptr, "Invalid Base64: misplaced padding at offset 2"},
      {"aGk=aGk=", false, nullptr, "Invalid Base64: misplaced padding at offset 3"},
      {"aGl=", false, nullptr, "Invalid Base64: non-zero trailing bits in the last group"},
  };
  for (const auto& c : cases) {
    auto r = base64_decode(c.in, c.wrapped);
    if (c.out) {
      ASSERT_TRUE(r) << c.in << ": " << r.error();
      EXPECT_EQ(*r, c.out);
    } else {
      ASSERT_FALSE(r) << c.in;
      EXPECT_EQ(r.error(), c.error);
    }
  }
}

class Signatures : public Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    key = make_signing_key(root / "key");
    other = make_signing_key(root / "other");
    file = root / "launcher-update.msi";
    write_file(file, std::string(100'000, 'x') + "the update");
  }
  // The signature text (outer Base64 removed), edited by `edit`, encoded again.
  template <class Edit>
  std::string edited(const std::string& signature, Edit edit) {
    auto text = base64_decode(signature, false);
    EXPECT_TRUE(text);
    std::string t = *text;
    edit(t);
    return base64(t);
  }
  SigningKey key, other;
  fs::path file;
};

TEST_F(Signatures, BothMinisignAlgorithmsVerify) {
  const auto data = read_file(file);
  for (bool legacy : {false, true}) {
    const auto sig = sign_file(key, file, legacy);
    EXPECT_TRUE(verify_minisign(key.pubkey, sig, data)) << (legacy ? "legacy Ed" : "prehashed ED");
  }
}

TEST_F(Signatures, LineWrappedOuterEncodingIsAccepted) {
  auto sig = sign_file(key, file);
  auto pub = key.pubkey;
  for (auto* s : {&sig, &pub}) {
    for (std::size_t at = 76; at < s->size(); at += 77) s->insert(at, "\n");
  }
  EXPECT_TRUE(verify_minisign(pub, sig, read_file(file)));
}

TEST_F(Signatures, EveryFaultIsRefusedWithItsText) {
  const auto data = read_file(file);
  const auto sig = sign_file(key, file);
  const auto resigned = sign_file(key, file, false, "another comment");
  const auto replace_line = [](std::string& t, int index, const std::string& with) {
    std::size_t begin = 0;
    for (int i = 0; i < index; ++i) begin = t.find('\n', begin) + 1;
    t.replace(begin, t.find('\n', begin) - begin, with);
  };
  const auto line = [](const std::string& t, int index) {
    std::size_t begin = 0;
    for (int i = 0; i < index; ++i) begin = t.find('\n', begin) + 1;
    return t.substr(begin, t.find('\n', begin) - begin);
  };
  // The signature line with another algorithm tag, properly encoded.
  const auto with_algorithm = [&](const char* tag) {
    return edited(sig, [&](std::string& t) {
      auto raw = *base64_decode(line(t, 1), false);
      raw.replace(0, 2, tag);
      replace_line(t, 1, base64(raw));
    });
  };
  struct Case {
    const char* what;
    std::string pubkey;
    std::string signature;
    std::string data;
    std::string error;  // or its start when it ends in "…"
  } cases[] = {
      {"another key", other.pubkey, sig, data,
       "The signature was created with a different key than the one provided"},
      {"changed file", key.pubkey, sig, data + "!", "The signature verification failed"},
      {"changed trusted comment", key.pubkey,
       edited(sig, [&](std::string& t) { replace_line(t, 2, "trusted comment: version 9.9.9"); }), data,
       "The signature verification failed"},
      {"global signature of another signature", key.pubkey,
       edited(sig, [&](std::string& t) { replace_line(t, 3, line(*base64_decode(resigned, false), 3)); }),
       data, "The signature verification failed"},
      {"damaged signature line", key.pubkey, edited(sig, [&](std::string& t) { replace_line(t, 1, "RUQ*"); }),
       data, "Invalid encoding in minisign data"},
      {"missing global signature", key.pubkey,
       edited(sig, [&](std::string& t) { t.resize(t.rfind("trusted")); }), data,
       "Invalid encoding in minisign data"},
      {"unknown algorithm", key.pubkey, with_algorithm("Xy"), data, "Unexpected signature algorithm"},
      {"signature not Base64", key.pubkey, "not base64!", data,
       "Invalid Base64: unexpected byte 0x20 at offset 3"},
      {"public key not Base64", "RWQ*", sig, data, "Invalid Base64: unexpected '*' at offset 3"},
      {"signature of something else", key.pubkey, base64("just some text\n"), data,
       "The update signature is not decodable: it must be the Base64 encoding of the whole text of the "
       "minisign "
       "signature file."},
      {"signature file without its outer encoding", key.pubkey, *base64_decode(sig, false), data,
       "Invalid Base64…"},
      {"no key configured", "", sig, data, "No public key for update signatures is configured…"},
  };
  for (const auto& c : cases) {
    auto r = verify_minisign(c.pubkey, c.signature, c.data);
    ASSERT_FALSE(r) << c.what;
    if (c.error.ends_with("…")) {
      EXPECT_EQ(r.error().rfind(c.error.substr(0, c.error.size() - 3), 0), 0u) << c.what << ": " << r.error();
    } else {
      EXPECT_EQ(r.error(), c.error) << c.what;
    }
  }
}

// Verified piece by piece as it arrives, a file gets the answer the whole
// file gets, whichever algorithm signed it.
TEST_F(Signatures, AFileVerifiedAsItArrivesGetsTheWholeFilesAnswer) {
  const auto data = read_file(file);
  auto outcome = [](const Result<std::string>& r) { return r ? "ok: " + *r : "error: " + r.error(); };
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy Ed" : "prehashed ED");
    const auto sig_text = *base64_decode(sign_file(key, file, legacy, "version:1"), false);
    const auto other_text = *base64_decode(sign_file(other, file, legacy), false);
    struct Case {
      const char* what;
      const std::string& signature;
      std::string data;
    };
    for (const Case& c : {Case{"as signed", sig_text, data}, Case{"changed at its end", sig_text, data + "!"},
                          Case{"changed at its start", sig_text, "X" + data.substr(1)},
                          Case{"shorter", sig_text, data.substr(0, data.size() - 1)},
                          Case{"empty", sig_text, ""}, Case{"another key", other_text, data}}) {
      SCOPED_TRACE(c.what);
      const std::string expected = outcome(updater::verify_minisign_text(key.pubkey, c.signature, c.data));
      EXPECT_EQ(expected == "ok: version:1", std::string_view(c.what) == "as signed") << expected;
      for (std::size_t piece : {std::size_t{1}, std::size_t{4095}, c.data.size() + 1}) {
        auto verifier = updater::MinisignVerifier::start(key.pubkey, c.signature);
        if (!verifier) {
          EXPECT_EQ("error: " + verifier.error(), expected);
          continue;
        }
        for (std::size_t at = 0; at < c.data.size(); at += piece)
          verifier->update(std::string_view(c.data).substr(at, piece));
        EXPECT_EQ(outcome(verifier->finish()), expected) << "pieces of " << piece;
      }
    }
  }
}

}  // namespace
}  // namespace hm::test
