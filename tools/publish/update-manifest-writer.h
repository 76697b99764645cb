#pragma once
// The launcher's update manifest for one package (an MSI, or a zip holding
// one), with the package's minisign signature.
#include <string>
#include <string_view>

#include "base/result.h"
#include "minisign-sign.h"

namespace hm::publish {

struct LauncherRelease {
  std::string version;  // SemVer
  std::string notes;
  std::string pub_date;   // RFC 3339
  std::string url;        // absolute address of the package
  std::string file_name;  // shown in the signature's trusted comment
};

struct SignedRelease {
  std::string manifest;   // the update manifest's text
  std::string signature;  // the signature file's text (`minisign -V` reads it)
};

// Refuses anything but an MSI package or a zip holding one.
Result<void> check_package(std::string_view bytes);

Result<SignedRelease> update_manifest(const LauncherRelease& release, std::string_view package,
                                      const SecretKey& key, std::int64_t unix_time);

}  // namespace hm::publish
