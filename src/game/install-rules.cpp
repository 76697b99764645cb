#include "game/install-rules.h"

#include <vector>

#include "base/utf8.h"
#include "platform/http-url.h"
#include "platform/platform.h"

namespace hm {

namespace fs = std::filesystem;

namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool equal_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_upper(a[i]) != ascii_upper(b[i])) return false;
  }
  return true;
}

// A name Windows opens as a device wherever it stands in a path, with any
// extension and with trailing spaces: "nul", "COM1.txt", "lpt\u00b9 .log".
bool is_device_name(std::string_view component) {
  std::string_view stem = component.substr(0, component.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  for (std::string_view name : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"}) {
    if (equal_nocase(stem, name)) return true;
  }
  for (std::string_view name : {"COM", "LPT"}) {
    if (stem.size() < 4 || !equal_nocase(stem.substr(0, 3), name)) continue;
    std::string_view number = stem.substr(3);
    if (number.size() == 1 && number[0] >= '0' && number[0] <= '9') return true;
    // Superscript one, two and three (U+00B9, U+00B2, U+00B3) in UTF-8.
    if (number == "\xC2\xB9" || number == "\xC2\xB2" || number == "\xC2\xB3") return true;
  }
  return false;
}

// Components Windows would read as something other than a file name in the
// folder: a device, a name it trims (a final dot or space, so "a." and "a"
// would be the same file), or one with a wildcard or a character no name holds.
bool is_windows_file_name(std::string_view component) {
  if (component.back() == '.' || component.back() == ' ') return false;
  for (char c : component) {
    if (static_cast<unsigned char>(c) < 0x20 ||
        std::string_view("<>\"|?*").find(c) != std::string_view::npos) {
      return false;
    }
  }
  return !is_device_name(component);
}

}  // namespace

Result<fs::path> confined_path(const fs::path& root, std::string_view path) {
  auto refuse = [&] {
    return err("Refusing to install " + std::string(path) +
               ": the manifest path must stay inside the install folder.");
  };
  // A leading separator covers the root, UNC, "\\?\" and "\\.\" prefixes.
  if (path.empty() || is_separator(path.front())) return refuse();
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i < path.size() && !is_separator(path[i])) continue;
    std::string_view part = path.substr(start, i - start);
    start = i + 1;
    if (part == "..") return refuse();
    if (part.empty() || part == ".") continue;
    // A drive ("C:", "1:x") or an alternate data stream ("a.pak:s") anywhere.
    if (part.find(':') != std::string_view::npos) return refuse();
    // One manifest serves every player: Windows' rules hold on every system.
    if (!is_windows_file_name(part)) {
      return err("Refusing to install " + std::string(path) + ": \"" + std::string(part) +
                 "\" is not a name Windows allows for a file or folder.");
    }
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

bool has_digest(std::optional<std::string_view> sha256) {
  if (!sha256) return false;
  std::string_view trimmed = utf8::trim_white_space(*sha256);
  return trimmed.empty() || trimmed.find_first_not_of('0') != std::string_view::npos;
}

std::string download_failure_text(const std::string& url, const http::Failure& failure) {
  switch (failure.kind) {
    case http::Failure::Kind::Send:
      return "Failed to download " + url + ": " + failure.message;
    case http::Failure::Kind::Status:
      return "Download failed for " + url + ": " + failure.message;
    case http::Failure::Kind::Body:
      return "Download interrupted: " + failure.message;
    case http::Failure::Kind::Aborted:
      break;
  }
  return failure.message;
}

Result<void> check_digest(std::string_view path, std::optional<std::string_view> expected,
                          std::string_view actual_hex) {
  if (!has_digest(expected)) return {};
  std::string lowered(*expected);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (lowered == actual_hex) return {};
  return err("Checksum mismatch for " + std::string(path) + " (expected " + std::string(*expected) +
             ", got " + std::string(actual_hex) + ")");
}

Result<void> check_unverified_transport(std::string_view path, std::optional<std::string_view> sha256,
                                        std::string_view file_url) {
  if (has_digest(sha256)) return {};
  // Read as the HTTP client reads it when it sends the request.
  std::string error;
  const auto parts = http::split_url(http::request_url(file_url), error);
  if (parts && parts->secure) return {};
  return err("Refusing to download " + std::string(path) + " from " + std::string(file_url) +
             ": the manifest gives no SHA-256 digest for it, and a file that cannot be verified must come "
             "over https.");
}

}  // namespace hm
