#pragma once
// File-system probes for discovery: each swallows its own errors, so an
// unreadable or vanished item simply does not match. Paths are taken as given,
// never canonicalised.
#include <cstdint>
#include <filesystem>
#include <optional>

namespace hm::probe {

namespace fs = std::filesystem;

// Metadata can be read, following links.
bool exists(const fs::path& p);
// Exists and is a directory (a link to one counts).
bool is_folder(const fs::path& p);
// Exists and is a regular file (a link to one counts).
bool is_file(const fs::path& p);
// Exists and its size is strictly greater than `min_size`; folders never pass.
bool larger_than(const fs::path& p, std::uintmax_t min_size);

// The last component has a dot anywhere but at its first character
// (".hidden" has none; "name." has an empty one).
bool has_extension(const fs::path& p);
// The text after the last dot of the last component, when it has an extension.
std::optional<fs::path::string_type> extension_of(const fs::path& p);

// The path without its last component (trailing separators ignored); none for
// a root or an empty path. "name" alone gives the empty path. On Windows a UNC
// or "\\?\" path stops at its share or volume: "\\server\share" has none.
std::optional<fs::path> parent(const fs::path& p);

// `p` itself when it names a folder; its parent (or `p` when it has none) when
// it is an existing file or has an extension.
fs::path folder_of(const fs::path& p);

}  // namespace hm::probe
