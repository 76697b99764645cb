#pragma once
// The rules an install applies to each manifest entry: where its file goes,
// where it comes from, and whether its bytes are accepted.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/http-client.h"

namespace hm {

// `path` joined to `root`, with "/" and "\" both separating components on
// every system (manifests are written for Windows). Refuses, with a text that
// names `path`, anything that would leave the root: a root, drive, UNC, "\\?\"
// or "\\.\" prefix, a ":" anywhere (drive or stream), a ".." component, or a
// path that names the root itself; and, on every system, any component Windows
// reads as other than a plain name: a device name (CON, NUL, COM1.txt…), one
// ending in a dot or a space, or one holding a wildcard or control character.
Result<std::filesystem::path> confined_path(const std::filesystem::path& root, std::string_view path);

// Absolute http:// or https:// URLs (exact lower-case scheme) are used as they
// are; anything else is appended to `base` with exactly one "/" between.
std::string file_url(std::string_view base, std::string_view url);

// False for a value that skips verification: null, or all zeros after
// trimming white space.
bool has_digest(std::optional<std::string_view> sha256);

// Null or an all-zero value (after trimming white space) skips verification;
// otherwise the lower-cased value must equal `actual_hex` exactly.
Result<void> check_digest(std::string_view path, std::optional<std::string_view> expected,
                          std::string_view actual_hex);

// The player's text for a game file's failed transfer from `url`.
std::string download_failure_text(const std::string& url, const http::Failure& failure);

// A file the install cannot verify must at least come over https, where no one
// on the way can replace it: refuses, naming `path`, an entry without a digest
// whose `file_url` is not an https URL.
Result<void> check_unverified_transport(std::string_view path, std::optional<std::string_view> sha256,
                                        std::string_view file_url);

}  // namespace hm
