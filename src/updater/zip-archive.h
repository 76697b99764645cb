#pragma once
// Reads zip archives held in memory (stored and deflated entries).
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace hm::updater {

struct ZipEntry {
  std::string name;  // as stored, "/" separated
  std::string data;
};

// Every file entry in central-directory order (folders are left out), each
// checked against its CRC-32. Encrypted, spanned and zip64 archives are refused.
Result<std::vector<ZipEntry>> read_zip(std::string_view archive);

}  // namespace hm::updater
