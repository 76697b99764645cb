#pragma once
// Whole-file reads and writes as the launcher does them: a write lands in a
// temporary file beside the target, reaches the disk, and is renamed over it,
// so a crash or a full disk never leaves a half-written settings or session
// file behind; the next save removes what a crash left.
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace hm {

struct WriteOptions {
  bool owner_only = false;  // the file holds a secret: readable by its owner only
};

// Replaces `target` with `bytes`. Errors are the system's text.
Result<void> write_file_atomic(const std::filesystem::path& target, std::string_view bytes,
                               WriteOptions options = {});

// Reads a whole file that must be UTF-8 text.
Result<std::string> read_text_file(const std::filesystem::path& p);

}  // namespace hm
