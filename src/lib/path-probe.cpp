#include "path-probe.h"

#include <system_error>

namespace hm::probe {

namespace {

fs::path without_trailing_separators(fs::path p) {
  while (p.has_relative_path() && p.filename().empty()) p = p.parent_path();
  return p;
}

}  // namespace

bool exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::status(p, ec));
}

bool is_folder(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(fs::status(p, ec));
}

bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(fs::status(p, ec));
}

bool larger_than(const fs::path& p, std::uintmax_t min_size) {
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(p, ec);
  return !ec && size > min_size;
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
