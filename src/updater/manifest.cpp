#include "updater/manifest.h"

#include <array>

#include "updater/rfc3339.h"
#include "updater/text.h"

namespace hm::updater {
namespace {

enum FieldIndex { kVersion, kNotes, kPubDate, kPlatforms, kUrl, kSignature };

constexpr std::array<json::Field, 6> kFields = {{
    {"version", true, "name"},
    {"notes"},
    {"pub_date"},
    {"platforms"},
    {"url"},
    {"signature"},
}};

std::string list_keys(std::span<const std::string> keys) {
  std::string out = "[";
  for (std::size_t i = 0; i < keys.size(); ++i) out += (i ? ", \"" : "\"") + keys[i] + "\"";
  return out + "]";
}

}  // namespace

Result<UpdateManifest> read_update_manifest(std::string_view body) {
  auto parsed = json::parse(body);
  if (!parsed) return parsed.take_error();
  const json::Source src{body};
  UpdateManifest m;
  std::optional<std::string> url;
  std::optional<std::string> signature;
  auto read = json::read_record(
      src, *parsed, "UpdateManifest", kFields, [&](std::size_t field, const json::Value& v) -> Result<void> {
        // Optional fields given as null count as absent.
        if (field != kVersion && v.is_null()) return {};
        if (field == kPlatforms) {
          if (!v.is_object()) {
            return json::error_at(src, v, cat("invalid type: ", json::describe(v), ", expected a map"));
          }
          m.platforms = v;
          return {};
        }
        auto text = json::read_string(src, v);
        if (!text) return text.take_error();
        switch (field) {
          case kVersion: {
            std::string_view version = *text;
            while (!version.empty() && version.front() == 'v') version.remove_prefix(1);
            auto semver = parse_semver(version);
            if (!semver) return json::error_at(src, v, semver.error());
            m.version = std::string(version);
            m.semver = std::move(*semver);
            break;
          }
          case kNotes:
            m.notes = std::move(*text);
            break;
          case kPubDate: {
            auto date = normalize_rfc3339(*text);
            if (!date) return json::error_at(src, v, date.error());
            m.date = std::move(*date);
            break;
          }
          case kUrl:
            url = std::move(*text);
            break;
          case kSignature:
            signature = std::move(*text);
            break;
        }
        return {};
      });
  if (!read) return read.take_error();
  if (!m.platforms) {
    if (!url) return err("the `url` field was not set on the updater response");
    if (!signature) return err("the `signature` field was not set on the updater response");
    m.single_target = UpdateTarget{std::move(*url), std::move(*signature)};
  }
  m.raw = std::move(*parsed);
  return m;
}

Result<UpdateTarget> pick_target(const UpdateManifest& manifest, std::span<const std::string> keys) {
  if (manifest.single_target) return *manifest.single_target;
  for (const auto& key : keys) {
    const auto* entry = manifest.platforms ? manifest.platforms->find(key) : nullptr;
    if (!entry || !entry->is_object()) continue;
    const auto* url = entry->find("url");
    const auto* signature = entry->find("signature");
    if (url && url->is_string() && signature && signature->is_string()) {
      return UpdateTarget{url->as_string(), signature->as_string()};
    }
  }
  return err(cat("None of the fallback platforms `", list_keys(keys),
                 "` were found in the response `platforms` object"));
}

}  // namespace hm::updater
