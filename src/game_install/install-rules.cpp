#include "install-rules.h"

#include <vector>

#include "platform.h"
#include "white-space.h"

namespace hm {

namespace fs = std::filesystem;

namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// "C:" at the start of a component: a drive prefix on Windows, where joining
// it would leave the root.
bool has_drive_prefix(std::string_view component) {
  return component.size() >= 2 && is_ascii_letter(component[0]) && component[1] == ':';
}

}  // namespace

Result<fs::path> confined_path(const fs::path& root, std::string_view path) {
  auto refuse = [&] {
    return err("Refusing to install " + std::string(path) +
               ": the manifest path must stay inside the install folder.");
  };
  if (path.empty() || is_separator(path.front())) return refuse();
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i < path.size() && !is_separator(path[i])) continue;
    std::string_view part = path.substr(start, i - start);
    start = i + 1;
    if (part == "..") return refuse();
    if (has_drive_prefix(part)) return refuse();
    if (part.empty() || part == ".") continue;
    parts.push_back(part);
  }
  if (parts.empty()) return refuse();
  fs::path local = root;
  for (std::string_view part : parts) local /= platform::path_from_text(part);
  return local;
}

std::string file_url(std::string_view base, std::string_view url) {
  if (url.starts_with("http://") || url.starts_with("https://")) return std::string(url);
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  while (!url.empty() && url.front() == '/') url.remove_prefix(1);
  std::string joined(base);
  joined += '/';
  joined += url;
  return joined;
}

Result<void> check_digest(std::string_view path, const std::optional<std::string>& expected,
                          std::string_view actual_hex) {
  if (!expected) return {};
  std::string_view trimmed = utf8::trim_white_space(*expected);
  if (!trimmed.empty() && trimmed.find_first_not_of('0') == std::string_view::npos) return {};
  std::string lowered = *expected;
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (lowered == actual_hex) return {};
  return err("Checksum mismatch for " + std::string(path) + " (expected " + *expected + ", got " +
             std::string(actual_hex) + ")");
}

}  // namespace hm
