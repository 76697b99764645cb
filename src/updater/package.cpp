#include "updater/package.h"

#include <chrono>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "base/same-file.h"
#include "platform/platform.h"
#include "platform/staging.h"
#include "updater/text.h"
#include "updater/zip-archive.h"

namespace hm::updater {
namespace {

namespace fs = std::filesystem;

enum class FileKind { Zip, Msi, Exe, Unknown };

FileKind kind_of(std::string_view b) {
  using namespace std::string_view_literals;
  if (b.size() >= 4 && b.substr(0, 2) == "PK"sv) {
    const auto mark = b.substr(2, 2);
    if (mark == "\x03\x04"sv || mark == "\x05\x06"sv || mark == "\x07\x08"sv) return FileKind::Zip;
  }
  if (b.substr(0, 8) == "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"sv) return FileKind::Msi;
  if (b.substr(0, 2) == "MZ"sv) return FileKind::Exe;
  return FileKind::Unknown;
}

constexpr std::string_view kFolderPrefix = "harrowmere-update-";

void remove_folder(const fs::path& folder) {
  std::error_code ec;
  fs::remove_all(folder, ec);
}

bool ends_with_ci(std::string_view s, std::string_view suffix) {
  if (s.size() < suffix.size()) return false;
  s = s.substr(s.size() - suffix.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != suffix[i]) return false;
  }
  return true;
}

// A relative path with no "..", drive or root part, so the entry stays inside the folder.
std::optional<fs::path> safe_entry_path(std::string name) {
  for (auto& c : name) {
    if (c == '\\') c = '/';
  }
  if (name.empty() || name.front() == '/' || name.find(':') != std::string::npos) return std::nullopt;
  fs::path rel;
  std::string_view rest = name;
  while (!rest.empty()) {
    const auto slash = rest.find('/');
    const auto part = rest.substr(0, slash);
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") rel /= platform::path_from_text(part);
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  if (rel.empty()) return std::nullopt;
  return rel;
}

Result<PreparedPackage> unpack_zip(std::string_view bytes) {
  auto entries = read_zip(bytes);
  if (!entries) return entries.take_error();
  auto plan = plan_zip(*entries);
  if (!plan) return plan.take_error();
  const auto& paths = plan->paths;
  std::optional<PreparedPackage> installer = PreparedPackage{plan->kind, paths[plan->installer]};

  auto folder = platform::create_staging_folder(kFolderPrefix);
  if (!folder) return folder.take_error();
  for (std::size_t i = 0; i < entries->size(); ++i) {
    const bool is_installer = paths[i] == installer->path;
    auto staged = platform::stage_file(*folder, paths[i], (*entries)[i].data,
                                       is_installer && installer->kind == PackageKind::Exe);
    if (!staged) {
      remove_folder(*folder);
      return err(cat("Failed to write the update file\n  ", platform::path_to_text(*folder / paths[i]), "\n",
                     staged.error()));
    }
    if (is_installer) installer->held = std::move(*staged);
  }
  installer->path = *folder / installer->path;
  return std::move(*installer);
}

Result<PreparedPackage> write_single(PackageKind kind, std::string_view bytes) {
  auto folder = platform::create_staging_folder(kFolderPrefix);
  if (!folder) return folder.take_error();
  const fs::path name =
      kind == PackageKind::Msi ? "harrowmere-launcher-update.msi" : "harrowmere-launcher-update.exe";
  PreparedPackage p{kind, *folder / name};
  auto staged = platform::stage_file(*folder, name, bytes, kind == PackageKind::Exe);
  if (!staged) {
    remove_folder(*folder);
    return err(
        cat("Failed to write the update file\n  ", platform::path_to_text(p.path), "\n", staged.error()));
  }
  p.held = std::move(*staged);
  return p;
}

}  // namespace

Result<ZipPlan> plan_zip(const std::vector<ZipEntry>& entries) {
  ZipPlan plan;
  for (const auto& e : entries) {
    auto rel = safe_entry_path(e.name);
    if (!rel) return err("invalid zip archive: the entry `" + e.name + "` points outside its folder");
    plan.paths.push_back(*rel);
  }
  // Two entries that are one file on Windows: the second would overwrite the
  // first, whichever of them is the installer.
  std::vector<std::string_view> names;
  names.reserve(entries.size());
  for (const auto& e : entries) names.push_back(e.name);
  if (auto same = first_same_file(names)) {
    return err("invalid zip archive: the entries `" + entries[same->first].name + "` and `" +
               entries[same->second].name + "` are one file on Windows");
  }
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& name = entries[i].name;
    const bool msi = ends_with_ci(name, ".msi");
    if (!msi && !ends_with_ci(name, ".exe")) continue;
    plan.installer = i;
    plan.kind = msi ? PackageKind::Msi : PackageKind::Exe;
    return plan;
  }
  return err("binary for the current target not found in the archive");
}

void remove_left_staging() {
  using namespace std::chrono_literals;
  for (int attempt = 0; attempt < 30; ++attempt) {
    if (platform::remove_left_staging_folders(kFolderPrefix).busy == 0) return;
    std::this_thread::sleep_for(2s);
  }
}

Result<PreparedPackage> prepare_package(std::string_view bytes) {
  Result<PreparedPackage> prepared = err("invalid updater binary format");
  switch (kind_of(bytes)) {
    case FileKind::Zip:
      prepared = unpack_zip(bytes);
      break;
    case FileKind::Msi:
      prepared = write_single(PackageKind::Msi, bytes);
      break;
    case FileKind::Exe:
      prepared = write_single(PackageKind::Exe, bytes);
      break;
    case FileKind::Unknown:
      break;
  }
  return prepared;
}

}  // namespace hm::updater
