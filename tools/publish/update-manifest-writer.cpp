#include "update-manifest-writer.h"

#include <string>
#include <vector>

#include "base/same-file.h"
#include "json/json.h"
#include "updater/package.h"
#include "updater/rfc3339.h"
#include "updater/semver.h"
#include "updater/zip-archive.h"

namespace hm::publish {
namespace {

// Both views are built from literals and would end at the first zero byte; neither prefix contains
// one, so all eight and all four bytes are compared.
constexpr std::string_view kCompoundFile = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";
constexpr std::string_view kZip = "PK\x03\x04";

// The Windows build looks for the first two keys; the Linux build (the
// launcher tested every day, and the demo) looks for the last.
constexpr std::string_view kTargets[] = {"windows-x86_64-msi", "windows-x86_64", "linux-x86_64"};

// Folds only ASCII letters of `name`, independent of locale, so "Setup.MSI" matches ".msi".
// `suffix` is compared as it stands and must be given in lower case.
bool lower_ends_with(std::string_view name, std::string_view suffix) {
  if (name.size() < suffix.size()) return false;
  name = name.substr(name.size() - suffix.size());
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i] >= 'A' && name[i] <= 'Z' ? static_cast<char>(name[i] - 'A' + 'a') : name[i];
    if (c != suffix[i]) return false;
  }
  return true;
}

}  // namespace

Result<void> check_package(std::string_view bytes) {
  if (bytes.starts_with(kCompoundFile)) return {};
  if (bytes.starts_with(kZip)) {
    auto entries = updater::read_zip(bytes);
    if (!entries) return err("The launcher package is a damaged zip archive: " + entries.error());
    std::vector<std::string> installers;
    std::vector<std::string_view> names;
    for (const auto& e : *entries) {
      names.push_back(e.name);
      if (lower_ends_with(e.name, ".msi") || lower_ends_with(e.name, ".exe")) installers.push_back(e.name);
    }
    if (installers.empty()) return err("The launcher package is a zip archive without an MSI package in it.");
    // Said in the tool's own words before the launcher's reading, which
    // refuses such a zip too.
    if (auto same = first_same_file(names)) {
      return err("The launcher package is a zip archive with two entries that are one file on Windows:\n  " +
                 (*entries)[same->first].name + "\n  " + (*entries)[same->second].name);
    }
    // The launcher's own reading: what it would refuse, the tool refuses.
    auto plan = updater::plan_zip(*entries);
    if (!plan) return err("The launcher would refuse this zip archive: " + plan.error());
    // It runs the first installer it meets: there must be no other to mistake for it.
    if (installers.size() > 1) {
      std::string list;
      for (const auto& name : installers) list += "\n  " + name;
      return err(
          "The launcher package is a zip archive with more than one installer in it; the launcher "
          "would run only the first:" +
          list);
    }
    const auto& installer = (*entries)[plan->installer];
    if (plan->kind != updater::PackageKind::Msi ||
        !std::string_view(installer.data).starts_with(kCompoundFile))
      return err("The launcher package is a zip archive without an MSI package in it.");
    return {};
  }
  return err("The launcher package is neither an MSI package nor a zip archive holding one.");
}

Result<SignedRelease> update_manifest(const LauncherRelease& release, std::string_view package,
                                      const SecretKey& key, std::int64_t unix_time) {
  if (auto v = updater::parse_semver(release.version); !v)
    return err("The launcher version \"" + release.version +
               "\" is not a Semantic Versioning version: " + v.error());
  // The normalised date serves only as a check; the manifest carries pub_date exactly as it was
  // given.
  if (auto date = updater::normalize_rfc3339(release.pub_date); !date)
    return err("The publication date \"" + release.pub_date +
               "\" is not an RFC 3339 date-time: " + date.error());
  if (!release.url.starts_with("https://") && !release.url.starts_with("http://"))
    return err("The package address must be an absolute http:// or https:// URL: " + release.url);
  if (auto ok = check_package(package); !ok) return ok.take_error();

  SignedRelease out;
  // The version goes into the signed comment: the launcher refuses the package
  // under a manifest that offers it as another version.
  out.signature = sign(key, package,
                       "timestamp:" + std::to_string(unix_time) + "\tfile:" + release.file_name +
                           "\tversion:" + release.version + "\thashed");
  json::Value platforms = json::Value::object();
  // Every target gets the same address and signature, since there is one package for all of them.
  for (auto target : kTargets) {
    json::Value entry = json::Value::object();
    entry.set("url", release.url);
    // Encodes the whole four-line signature text once more, although its key lines are already
    // Base64, so the JSON value has no line breaks. out.signature itself stays plain text.
    entry.set("signature", base64(out.signature));
    platforms.set(std::string(target), std::move(entry));
  }
  json::Value manifest = json::Value::object();
  manifest.set("version", release.version);
  manifest.set("notes", release.notes);
  manifest.set("pub_date", release.pub_date);
  manifest.set("platforms", std::move(platforms));
  out.manifest = json::write_pretty(manifest);
  return out;
}

}  // namespace hm::publish
