#pragma once
// UTF-8 checks, the lossy conversion used whenever a path becomes text, and
// the trim of configured paths.
#include <string>
#include <string_view>

namespace hm::utf8 {

bool valid(std::string_view bytes);
// Invalid sequences become U+FFFD, one per maximal invalid subpart.
std::string lossy(std::string_view bytes);
// Appends the UTF-8 form of a code point.
void append(std::string& out, char32_t cp);

// `text` without leading and trailing characters of the Unicode White_Space
// property (ASCII blanks and line breaks, NEL, no-break and ideographic spaces…).
// Ill-formed bytes are never white space.
std::string_view trim_white_space(std::string_view text);

}  // namespace hm::utf8
