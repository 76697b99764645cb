#pragma once
// Trimming Unicode white space from UTF-8 text (configured paths from the page).
#include <string_view>

namespace hm::utf8 {

// `text` without leading and trailing characters of the Unicode White_Space
// property (ASCII blanks and line breaks, NEL, no-break and ideographic spaces…).
// Ill-formed bytes are never white space.
std::string_view trim_white_space(std::string_view text);

}  // namespace hm::utf8
