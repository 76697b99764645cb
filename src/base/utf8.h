#pragma once
// UTF-8 checks and the lossy conversion used whenever a path becomes text.
#include <string>
#include <string_view>

namespace hm::utf8 {

bool valid(std::string_view bytes);
// Invalid sequences become U+FFFD, one per maximal invalid subpart.
std::string lossy(std::string_view bytes);
// Appends the UTF-8 form of a code point.
void append(std::string& out, char32_t cp);

}  // namespace hm::utf8
