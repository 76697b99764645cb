// Version precedence and publication dates as the update check reads them.
#include <gtest/gtest.h>

#include "updater/rfc3339.h"
#include "updater/semver.h"

namespace hm::updater {
namespace {

int sign_of(std::strong_ordering o) { return o < 0 ? -1 : o > 0 ? 1 : 0; }

TEST(SemVer, PrecedenceFollowsSemanticVersioning) {
  struct Case {
    const char* a;
    const char* b;
    int expected;  // sign of compare(a, b)
  } cases[] = {
      {"0.1.4", "0.1.3", 1},
      {"0.1.3", "0.1.3", 0},
      {"0.1.3-rc.1", "0.1.3", -1},
      {"0.2.0-beta.1", "0.1.3", 1},
      {"0.1.10", "0.1.9", 1},  // numeric, not text, order
      {"1.0.0", "0.99.99", 1},
      {"1.0.0+build.7", "1.0.0+build.1", 0},  // build metadata takes no part
      // The chain from the SemVer 2.0 text, in rising order.
      {"1.0.0-alpha", "1.0.0-alpha.1", -1},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta", -1},  // numeric below alphanumeric
      {"1.0.0-alpha.beta", "1.0.0-beta", -1},
      {"1.0.0-beta", "1.0.0-beta.2", -1},
      {"1.0.0-beta.2", "1.0.0-beta.11", -1},  // numeric identifiers compare as numbers
      {"1.0.0-beta.11", "1.0.0-rc.1", -1},
      {"1.0.0-rc.1", "1.0.0", -1},
      {"1.0.0-Beta", "1.0.0-alpha", -1},  // ASCII order: upper case first
      {"18446744073709551615.0.0", "18446744073709551614.0.0", 1},
  };
  for (const auto& c : cases) {
    auto a = parse_semver(c.a);
    auto b = parse_semver(c.b);
    ASSERT_TRUE(a && b) << c.a << " / " << c.b;
    EXPECT_EQ(sign_of(compare(*a, *b)), c.expected) << c.a << " vs " << c.b;
    EXPECT_EQ(sign_of(compare(*b, *a)), -c.expected) << c.b << " vs " << c.a;
  }
}

TEST(SemVer, MalformedVersionsAreRefused) {
  for (const char* text : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.02.3", "1.2.3-", "1.2.3-01", "1.2.3-a..b",
                           "1.2.3+", "1.2.3-a_b", "v1.2.3", "1.2.x", " 1.2.3", "18446744073709551616.0.0"}) {
    auto v = parse_semver(text);
    ASSERT_FALSE(v) << text;
    EXPECT_EQ(v.error().rfind(std::string("invalid version `") + text + "`: ", 0), 0u) << v.error();
  }
}

TEST(Rfc3339, DatesAreCheckedAndWrittenInOneForm) {
  struct Case {
    const char* in;
    const char* out;  // nullptr: refused
  } cases[] = {
      {"2026-12-01T10:30:00Z", "2026-12-01T10:30:00Z"},
      {"2026-12-01t10:30:00z", "2026-12-01T10:30:00Z"},
      {"2026-12-01T10:30:00.250+02:00", "2026-12-01T10:30:00.25+02:00"},
      {"2026-12-01T10:30:00.000-00:00", "2026-12-01T10:30:00Z"},
      {"2028-02-29T00:00:00Z", "2028-02-29T00:00:00Z"},
      {"2026-12-31T23:59:60Z", "2026-12-31T23:59:60Z"},  // leap second
      {"2026-02-29T00:00:00Z", nullptr},
      {"2026-13-01T00:00:00Z", nullptr},
      {"2026-04-31T00:00:00Z", nullptr},
      {"2026-12-01T24:00:00Z", nullptr},
      {"2026-12-01T10:30:00", nullptr},  // no offset
      {"2026-12-01 10:30:00Z", nullptr},
      {"2026-12-01T10:30:00.Z", nullptr},
      {"2026-12-01T10:30:00+2:00", nullptr},
      {"2026-12-01", nullptr},
      {"yesterday", nullptr},
      {"2026-12-01T10:30:00Zjunk", nullptr},
  };
  for (const auto& c : cases) {
    auto r = normalize_rfc3339(c.in);
    if (c.out) {
      ASSERT_TRUE(r) << c.in << ": " << r.error();
      EXPECT_EQ(*r, c.out);
    } else {
      EXPECT_FALSE(r) << c.in;
    }
  }
}

}  // namespace
}  // namespace hm::updater
