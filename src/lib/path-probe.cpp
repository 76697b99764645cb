#include "path-probe.h"

#include <system_error>

#include "platform.h"

namespace hm::probe {

namespace {

fs::path without_trailing_separators(fs::path p) {
  while (p.has_relative_path() && p.filename().empty()) p = p.parent_path();
  return p;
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
  return trimmed.parent_path();
}

fs::path folder_of(const fs::path& p) {
  if (is_file(p) || has_extension(p)) return parent(p).value_or(p);
  return p;
}

}  // namespace hm::probe
