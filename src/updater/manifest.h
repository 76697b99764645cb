#pragma once
// The update manifest the publishing side serves at the updater endpoint.
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "json/json.h"
#include "updater/semver.h"

namespace hm::updater {

struct UpdateTarget {
  std::string url;
  std::string signature;  // Base64 of the minisign signature file's text
};

struct UpdateManifest {
  std::string version;  // as published, without its leading "v"s
  SemVer semver;
  std::optional<std::string> notes;
  std::optional<std::string> date;  // `pub_date`, normalised RFC 3339
  std::optional<json::Value> platforms;
  std::optional<UpdateTarget> single_target;  // the form without `platforms`
  json::Value raw;
};

Result<UpdateManifest> read_update_manifest(std::string_view body);

// The first of `keys` whose entry has both a `url` and a `signature`; the
// single-target form fits every key.
Result<UpdateTarget> pick_target(const UpdateManifest& manifest, std::span<const std::string> keys);

}  // namespace hm::updater
