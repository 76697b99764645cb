// The path confinement rule. Property: no accepted manifest path names
// anything outside the install root, the root itself, or a name Windows reads
// as other than a plain file name (a device, a stream, a name it trims), on
// either system's separators. The oracle below is written apart from the rule.
#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz-support.h"
#include "game/install-rules.h"

namespace {

namespace fs = std::filesystem;

std::string upper(std::string_view s) {
  std::string u(s);
  for (char& c : u) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return u;
}

// Windows' reserved device names, also with any extension and trailing spaces.
bool is_device(std::string_view name) {
  std::string_view stem = name.substr(0, name.find('.'));
  while (stem.ends_with(' ')) stem.remove_suffix(1);
  const std::string u = upper(stem);
  static const std::array<std::string_view, 6> fixed = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  if (std::find(fixed.begin(), fixed.end(), u) != fixed.end()) return true;
  if (u.size() >= 4 && (u.starts_with("COM") || u.starts_with("LPT"))) {
    const std::string_view n = std::string_view(u).substr(3);
    if (n.size() == 1 && n[0] >= '0' && n[0] <= '9') return true;
    // Superscript one, two and three in UTF-8.
    if (n == "\xC2\xB9" || n == "\xC2\xB2" || n == "\xC2\xB3") return true;
  }
  return false;
}

std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/' || path[i] == '\\') {
      out.push_back(path.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  using namespace hm;
  const std::string_view path = fuzz::text_of(data, size);
  const fs::path root = "/srv/harrowmere/game";
  auto joined = confined_path(root, path);
  if (!joined) {
    fuzz::require(joined.error().find(path) != std::string::npos || path.find('\0') != std::string_view::npos,
                  "a refusal names the path");
    return 0;
  }
  fuzz::require(!path.starts_with('/') && !path.starts_with('\\'), "no rooted path is accepted");
  bool names_something = false;
  for (std::string_view c : components(path)) {
    fuzz::require(c != "..", "no parent component is accepted");
    if (c.empty() || c == ".") continue;
    names_something = true;
    fuzz::require(c.find(':') == std::string_view::npos, "no drive or stream is accepted");
    fuzz::require(!c.ends_with('.') && !c.ends_with(' '), "no name Windows trims is accepted");
    fuzz::require(!is_device(c), "no device name is accepted");
  }
  fuzz::require(names_something, "the root itself is not accepted");
  const fs::path normal = joined->lexically_normal();
  const fs::path rel = normal.lexically_relative(root);
  fuzz::require(!rel.empty() && rel != "." && *rel.begin() != "..", "the joined path stays inside the root");
  return 0;
}
