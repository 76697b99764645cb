#pragma once
// The version a package's signature names. The publishing tool writes
// "version:X.Y.Z" into the signature's trusted comment, which the key signs
// with the package: a package genuinely signed for one version cannot be
// offered under another.
#include <string_view>
#include <vector>

#include "base/result.h"

namespace hm::updater {

// Fails when the verified trusted comment names a version other than
// `offered` (leading "v"s ignored on both). A comment naming no version
// (signed by another tool) passes.
Result<void> check_signed_version(std::string_view trusted_comment, std::string_view offered);

// The values of every field "`key`value" in a trusted comment, whose fields
// are separated by tabs or spaces ("timestamp:…	file:…	version:…").
std::vector<std::string_view> trusted_comment_fields(std::string_view trusted_comment, std::string_view key);

}  // namespace hm::updater
