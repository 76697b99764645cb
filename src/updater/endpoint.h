#pragma once
// The address of the update check.
#include <string>
#include <string_view>

#include "base/result.h"
#include "updater/target.h"

namespace hm::updater {

// Refuses anything but https, then fills in {{current_version}}, {{target}},
// {{arch}} and {{bundle_type}}, written plainly or percent-encoded.
Result<std::string> resolve_endpoint(std::string_view endpoint, std::string_view current_version,
                                     const BuildTarget& target);

// Percent-encodes everything but the URL's unreserved characters.
std::string percent_encode(std::string_view text);

}  // namespace hm::updater
