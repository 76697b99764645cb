#include "updater/semver.h"
#include "updater/text.h"

#include <algorithm>
#include <limits>

namespace hm::updater {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ident_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}
bool all_digits(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), is_digit); }

std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  for (;;) {
    const auto dot = s.find('.');
    parts.push_back(s.substr(0, dot));
    if (dot == std::string_view::npos) return parts;
    s.remove_prefix(dot + 1);
  }
}

Result<std::uint64_t> read_number(std::string_view s, std::string_view what) {
  if (!all_digits(s)) return err(cat("the ", what, " version is not a number"));
  if (s.size() > 1 && s[0] == '0') return err(cat("the ", what, " version has a leading zero"));
  std::uint64_t n = 0;
  for (char c : s) {
    const auto d = static_cast<std::uint64_t>(c - '0');
    if (n > (std::numeric_limits<std::uint64_t>::max() - d) / 10) {
      return err(cat("the ", what, " version is too large"));
    }
    n = n * 10 + d;
  }
  return n;
}

Result<std::vector<std::string_view>> read_identifiers(std::string_view s, std::string_view what) {
  auto ids = split_dots(s);
  for (auto id : ids) {
    if (id.empty()) return err(cat("the ", what, " has an empty identifier"));
    if (!std::all_of(id.begin(), id.end(), is_ident_char)) {
      return err(cat("the ", what, " may only hold ASCII letters, digits and hyphens"));
    }
  }
  return ids;
}

Result<SemVer> parse_core(std::string_view text) {
  SemVer v;
  auto rest = text;
  if (const auto plus = rest.find('+'); plus != std::string_view::npos) {
    auto ids = read_identifiers(rest.substr(plus + 1), "build metadata");
    if (!ids) return ids.take_error();
    v.build = std::string(rest.substr(plus + 1));
    rest = rest.substr(0, plus);
  }
  if (const auto dash = rest.find('-'); dash != std::string_view::npos) {
    auto ids = read_identifiers(rest.substr(dash + 1), "pre-release");
    if (!ids) return ids.take_error();
    for (auto id : *ids) {
      if (all_digits(id) && id.size() > 1 && id[0] == '0') {
        return err(cat("the pre-release identifier `", id, "` has a leading zero"));
      }
      v.pre.emplace_back(id);
    }
    rest = rest.substr(0, dash);
  }
  auto parts = split_dots(rest);
  if (parts.size() != 3) return err("expected three numbers: major.minor.patch");
  auto major = read_number(parts[0], "major");
  if (!major) return major.take_error();
  auto minor = read_number(parts[1], "minor");
  if (!minor) return minor.take_error();
  auto patch = read_number(parts[2], "patch");
  if (!patch) return patch.take_error();
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  return v;
}

std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
  const bool an = all_digits(a);
  const bool bn = all_digits(b);
  if (an && bn) {
    // No leading zeros, so the longer number is the larger.
    if (a.size() != b.size()) return a.size() <=> b.size();
    return a.compare(b) <=> 0;
  }
  if (an != bn) return an ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;  // ASCII order
}

}  // namespace

Result<SemVer> parse_semver(std::string_view text) {
  auto v = parse_core(text);
  if (!v) return err(cat("invalid version `", text, "`: ", v.error()));
  return v;
}

std::strong_ordering compare(const SemVer& a, const SemVer& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  if (a.pre.empty() || b.pre.empty()) return b.pre.size() <=> a.pre.size();
  for (std::size_t i = 0; i < a.pre.size() && i < b.pre.size(); ++i) {
    if (auto c = compare_identifier(a.pre[i], b.pre[i]); c != 0) return c;
  }
  return a.pre.size() <=> b.pre.size();
}

}  // namespace hm::updater
