#include "state/path-probe.h"

#include <system_error>

#include "platform/platform.h"

namespace hm::probe {

namespace {

fs::path without_trailing_separators(fs::path p) {
  while (p.has_relative_path() && p.filename().empty()) p = p.parent_path();
  return p;
}

template <typename Char>
bool is_separator(Char c) {
  return c == Char('/') || c == Char('\\');
}

// Length of the prefix no parent may climb above on Windows: "\\server\share",
// "\\?\UNC\server\share", or "\\?\C:" and "\\.\device"; 0 for other paths.
// The system's own split leaves "\\server" or "\\?" as the root name, whose
// parent would be the current drive's root.
template <typename String>
std::size_t share_root_length(const String& s) {
  using Char = typename String::value_type;
  if (s.size() < 2 || !is_separator(s[0]) || !is_separator(s[1])) return 0;
  std::size_t pos = 2;
  // Ends the component that starts at `pos`; answers where it ended.
  auto component = [&] {
    while (pos < s.size() && !is_separator(s[pos])) ++pos;
    const std::size_t end = pos;
    if (pos < s.size()) ++pos;
    return end;
  };
  std::size_t components = 2;  // server and share
  const bool device = s.size() >= 4 && (s[2] == Char('?') || s[2] == Char('.')) && is_separator(s[3]);
  if (device) {
    pos = 4;
    const std::size_t start = pos;
    std::size_t end = component();
    const bool unc = end - start == 3 && (s[start] == Char('U') || s[start] == Char('u')) &&
                     (s[start + 1] == Char('N') || s[start + 1] == Char('n')) &&
                     (s[start + 2] == Char('C') || s[start + 2] == Char('c'));
    if (!unc) return end;
    // Back to the start of "UNC": it and the server and share make the root.
    pos = start;
    components = 3;
  }
  std::size_t end = pos;
  for (std::size_t i = 0; i < components; ++i) end = component();
  return end;
}

}  // namespace

// Through the platform layer: on Windows it takes paths of any length.
bool exists(const fs::path& p) { return platform::file_status(p).kind != platform::FileKind::None; }

bool is_folder(const fs::path& p) { return platform::file_status(p).kind == platform::FileKind::Folder; }

bool is_file(const fs::path& p) { return platform::file_status(p).kind == platform::FileKind::File; }

bool larger_than(const fs::path& p, std::uintmax_t min_size) {
  const auto status = platform::file_status(p);
  return status.kind == platform::FileKind::File && status.size > min_size;
}

std::optional<fs::path::string_type> extension_of(const fs::path& p) {
  const fs::path::string_type name = without_trailing_separators(p).filename().native();
  const fs::path::string_type dot = fs::path(".").native();
  const fs::path::string_type dotdot = fs::path("..").native();
  if (name == dot || name == dotdot) return std::nullopt;
  const auto pos = name.rfind(dot[0]);
  if (pos == fs::path::string_type::npos || pos == 0) return std::nullopt;
  return name.substr(pos + 1);
}

bool has_extension(const fs::path& p) { return extension_of(p).has_value(); }

std::optional<fs::path> parent(const fs::path& p) {
  const fs::path trimmed = without_trailing_separators(p);
  if (!trimmed.has_relative_path()) return std::nullopt;
  if constexpr (fs::path::preferred_separator == '\\') {
    const auto& text = trimmed.native();
    const std::size_t share = share_root_length(text);
    if (share > 0) {
      std::size_t end = text.size();
      while (end > share && is_separator(text[end - 1])) --end;
      if (end <= share) return std::nullopt;
      fs::path up = trimmed.parent_path();
      if (up.native().size() < share) return fs::path(text.substr(0, share));
      return up;
    }
  }
  return trimmed.parent_path();
}

fs::path folder_of(const fs::path& p) {
  if (is_file(p) || has_extension(p)) return parent(p).value_or(p);
  return p;
}

}  // namespace hm::probe
