#pragma once
// Strict standard Base64 (RFC 4648 alphabet with "=" padding).
#include <string>
#include <string_view>

#include "base/result.h"

namespace hm::updater {

// Decodes `text`. Line breaks (CR, LF) are skipped when `allow_line_breaks`
// is set, as wrapped Base64 carries them; anything else outside the alphabet,
// missing or misplaced padding and non-zero trailing bits are errors.
Result<std::string> base64_decode(std::string_view text, bool allow_line_breaks);

}  // namespace hm::updater
