// The update manifest, the choice of this build's entry and the check address.
#include <gtest/gtest.h>

#include <compare>
#include <string>
#include <vector>

#include "updater/endpoint.h"
#include "updater/manifest.h"

namespace hm::updater {
namespace {

const std::vector<std::string> kWindowsKeys = {"windows-x86_64-msi", "windows-x86_64"};

TEST(UpdateManifest, ReadsEveryField) {
  const std::string body =
      R"({"version": "vv0.1.4", "notes": "Fixes", "pub_date": "2026-12-01T10:30:00.500+01:00",
    "platforms": {"windows-x86_64": {"url": "https://u/x.msi", "signature": "c2ln"}}, "extra": [1]})";
  auto m = read_update_manifest(body);
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->version, "0.1.4");
  EXPECT_EQ(m->notes, "Fixes");
  EXPECT_EQ(m->date, "2026-12-01T10:30:00.5+01:00");
  EXPECT_EQ(m->raw, *json::parse(body));
  auto t = pick_target(*m, kWindowsKeys);
  ASSERT_TRUE(t) << t.error();
  EXPECT_EQ(t->url, "https://u/x.msi");
  EXPECT_EQ(t->signature, "c2ln");
}

// `name` is read in place of `version`, leading "v"s dropped the same way.
TEST(UpdateManifest, NameStandsForVersion) {
  auto m = read_update_manifest(R"({"name": "v0.2.1-rc.1", "url": "https://u/one", "signature": "s"})");
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->version, "0.2.1-rc.1");
  auto same = read_update_manifest(R"({"version": "0.2.1-rc.1", "url": "https://u/one", "signature": "s"})");
  ASSERT_TRUE(same) << same.error();
  EXPECT_EQ(compare(m->semver, same->semver), std::strong_ordering::equal);
  EXPECT_EQ(m->semver.pre, (std::vector<std::string>{"rc", "1"}));
}

TEST(UpdateManifest, RejectsWhatThePublisherGotWrong) {
  struct Case {
    const char* body;
    const char* error;  // the whole text, or its start when it ends in "…"
  } cases[] = {
      {R"({"url": "https://u", "signature": "s"})", "missing field `version` at line 1 column 38"},
      {R"({"version": "0.1.4", "signature": "s"})", "the `url` field was not set on the updater response"},
      {R"({"version": "0.1.4", "url": "https://u"})",
       "the `signature` field was not set on the updater response"},
      {R"({"version": "0.1.4", "url": "https://u", "signature": "s", "pub_date": "soon"})",
       "invalid RFC 3339 date-time `soon`…"},
      {R"({"version": "0.1", "url": "https://u", "signature": "s"})", "invalid version `0.1`…"},
      {R"({"version": 4, "url": "https://u", "signature": "s"})", "invalid type: integer `4`…"},
      {R"({"version": "0.1.4", "name": "0.1.5", "url": "https://u", "signature": "s"})", "duplicate field…"},
      {R"({"version": "0.1.4", "platforms": []})", "invalid type: sequence…"},
      {R"([])", "invalid type: sequence…"},
      {"not json", ""},
  };
  for (const auto& c : cases) {
    auto m = read_update_manifest(c.body);
    ASSERT_FALSE(m) << c.body;
    std::string expected = c.error;
    if (expected.size() >= 3 && expected.ends_with("…")) {
      expected.resize(expected.size() - 3);
      EXPECT_EQ(m.error().rfind(expected, 0), 0u) << c.body << " -> " << m.error();
    } else if (!expected.empty()) {
      EXPECT_EQ(m.error(), expected) << c.body;
    }
  }
}

TEST(UpdateManifest, PicksTheFirstFittingTargetKey) {
  struct Case {
    const char* platforms;
    const char* url;  // nullptr: none fits
  } cases[] = {
      {R"({"windows-x86_64": {"url": "generic", "signature": "s"},
           "windows-x86_64-msi": {"url": "msi", "signature": "s"}})",
       "msi"},
      {R"({"windows-x86_64": {"url": "generic", "signature": "s"}})", "generic"},
      // An entry that lacks a signature does not fit; the next key does.
      {R"({"windows-x86_64-msi": {"url": "msi"}, "windows-x86_64": {"url": "generic", "signature": "s"}})",
       "generic"},
      {R"({"windows-aarch64": {"url": "arm", "signature": "s"}, "darwin-x86_64": {"url": "mac", "signature": "s"}})",
       nullptr},
      {R"({})", nullptr},
  };
  for (const auto& c : cases) {
    auto m = read_update_manifest(std::string(R"({"name": "0.1.4", "platforms": )") + c.platforms + "}");
    ASSERT_TRUE(m) << m.error();
    auto t = pick_target(*m, kWindowsKeys);
    if (c.url) {
      ASSERT_TRUE(t) << c.platforms << ": " << t.error();
      EXPECT_EQ(t->url, c.url);
    } else {
      ASSERT_FALSE(t) << c.platforms;
      EXPECT_EQ(t.error(),
                "None of the fallback platforms `[\"windows-x86_64-msi\", \"windows-x86_64\"]` were found in "
                "the response `platforms` object");
    }
  }
}

TEST(UpdateManifest, SingleTargetFormFitsEveryBuild) {
  auto m = read_update_manifest(
      R"({"version": "0.1.4", "url": "https://u/one", "signature": "s", "notes": null})");
  ASSERT_TRUE(m) << m.error();
  EXPECT_FALSE(m->notes);
  for (const auto& keys : {kWindowsKeys, std::vector<std::string>{"linux-x86_64"}}) {
    auto t = pick_target(*m, keys);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->url, "https://u/one");
  }
}

TEST(UpdateEndpoint, FillsPlaceholdersAndRefusesInsecureSchemes) {
  const BuildTarget windows{"windows", "x86_64", "msi"};
  struct Case {
    const char* endpoint;
    const char* url;  // nullptr: refused
  } cases[] = {
      {"https://cdn.example/downloads/launcher/updates/latest.json",
       "https://cdn.example/downloads/launcher/updates/latest.json"},
      {"https://cdn.example/{{target}}/{{arch}}/{{bundle_type}}/{{current_version}}",
       "https://cdn.example/windows/x86_64/msi/0.1.3-rc.1%2Bb"},
      {"https://cdn.example/%7B%7Btarget%7D%7D-%7B%7Barch%7D%7D?v=%7B%7Bcurrent_version%7D%7D",
       "https://cdn.example/windows-x86_64?v=0.1.3-rc.1%2Bb"},
      {"HTTPS://cdn.example/x", "HTTPS://cdn.example/x"},
      {"http://cdn.example/latest.json", nullptr},
      {"ftp://cdn.example/latest.json", nullptr},
      {"cdn.example/latest.json", nullptr},
  };
  for (const auto& c : cases) {
    auto url = resolve_endpoint(c.endpoint, "0.1.3-rc.1+b", windows);
    if (c.url) {
      ASSERT_TRUE(url) << c.endpoint;
      EXPECT_EQ(*url, c.url);
    } else {
      ASSERT_FALSE(url) << c.endpoint;
      EXPECT_EQ(url.error(), "The configured updater endpoint must use a secure protocol like `https`.");
    }
  }
}

TEST(UpdateEndpoint, BundleKindIsUnknownWithoutAnInstallerKind) {
  EXPECT_EQ(target_keys(BuildTarget{"windows", "x86_64", "msi"}), kWindowsKeys);
  EXPECT_EQ(target_keys(BuildTarget{"linux", "x86_64", "unknown"}), std::vector<std::string>{"linux-x86_64"});
  auto url =
      resolve_endpoint("https://h/{{bundle_type}}", "0.1.3", BuildTarget{"linux", "x86_64", "unknown"});
  ASSERT_TRUE(url);
  EXPECT_EQ(*url, "https://h/unknown");
}

}  // namespace
}  // namespace hm::updater
