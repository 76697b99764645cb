#pragma once
// UTF-8 <-> UTF-16 for the Windows platform layer, where paths and the
// environment are UTF-16 and may hold unpaired surrogates.
#include <optional>
#include <string>
#include <string_view>

namespace hm::utf16 {

// UTF-16 to UTF-8; each unpaired surrogate becomes U+FFFD.
std::string to_utf8_lossy(std::u16string_view text);
// UTF-16 to UTF-8, or nothing when the text holds an unpaired surrogate.
std::optional<std::string> to_utf8(std::u16string_view text);
// UTF-8 to UTF-16; malformed sequences become U+FFFD as in utf8::lossy.
std::u16string from_utf8(std::string_view text);

#ifdef _WIN32
// The same for the Windows API's wide strings (wchar_t is UTF-16 there).
std::wstring widen(std::string_view text);
std::string narrow_lossy(std::wstring_view text);
#endif

}  // namespace hm::utf16
