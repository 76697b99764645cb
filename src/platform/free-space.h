#pragma once
// Room on a volume before a download starts. One implementation per system:
// free-space-posix.cpp and free-space-win32.cpp; the check itself is shared.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/result.h"

namespace hm::platform {

// Bytes this process may still write on the volume that holds `p`, or that
// will hold it: a path not created yet is measured at its nearest existing
// ancestor. None when the system cannot tell.
std::optional<std::uint64_t> free_space(const std::filesystem::path& p);

// Fails, naming the folder, the bytes needed and the bytes free, when `free`
// is known and less than `needed`. An unknown figure lets the download go on:
// a disk that fills still ends it with its write error.
Result<void> check_free_space(const std::filesystem::path& folder, std::uint64_t needed,
                              std::optional<std::uint64_t> free);
// The same against the volume's figure now.
Result<void> check_free_space(const std::filesystem::path& folder, std::uint64_t needed);

// A byte count for the player in decimal units: "512 bytes", "1.2 GB", "35.2 MB".
std::string size_for_player(std::uint64_t bytes);

}  // namespace hm::platform
