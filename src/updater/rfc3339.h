#pragma once
// RFC 3339 date-times ("2026-12-01T10:30:00Z", "2026-12-01T10:30:00.5+02:00").
#include <string>
#include <string_view>

#include "base/result.h"

namespace hm::updater {

// Checks `text` (calendar dates included) and writes it in one normal form:
// upper-case "T", fraction without trailing zeros, "Z" for a zero offset.
Result<std::string> normalize_rfc3339(std::string_view text);

}  // namespace hm::updater
