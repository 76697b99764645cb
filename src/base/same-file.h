#pragma once
// Manifest paths as Windows tells files apart, so that two entries that would
// land on one file (the second overwriting the first, each passing its own
// checksum) are caught before anything is installed.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace hm {

// "/" and "\" alike, empty and "." components dropped, letters upper-cased as
// NTFS compares names (ASCII, Latin-1, Latin Extended-A, Greek, Cyrillic).
std::string same_file_key(std::string_view path);

// The positions of the first two paths that name one file on Windows.
std::optional<std::pair<std::size_t, std::size_t>> first_same_file(
    const std::vector<std::string_view>& paths);

}  // namespace hm
