#include "package.h"

#include <sodium.h>

#include <fstream>
#include <optional>
#include <system_error>
#include <vector>

#include "platform.h"
#include "text.h"
#include "zip-archive.h"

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

Result<fs::path> fresh_temp_folder() {
  std::error_code ec;
  const auto base = fs::temp_directory_path(ec);
  if (ec) return err("failed to create temporary directory");
  for (int attempt = 0; attempt < 16; ++attempt) {
    unsigned char r[8];
    randombytes_buf(r, sizeof r);
    std::string name = "harrowmere-update-";
    for (auto c : r) name += {"0123456789abcdef"[c >> 4], "0123456789abcdef"[c & 15]};
    // create_directory reports false for a folder that exists: never reuse one.
    if (fs::create_directory(base / name, ec)) {
      fs::permissions(base / name, fs::perms::owner_all, fs::perm_options::replace, ec);
      return base / name;
    }
    if (ec) break;
  }
  return err("failed to create temporary directory");
}

Result<void> write_whole(const fs::path& p, std::string_view bytes) {
  std::error_code ec;
  fs::create_directories(p.parent_path(), ec);
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  if (out) out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (out) out.close();
  if (!out) return err(cat("Failed to write the update file\n  ", platform::path_to_text(p)));
  return {};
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
  std::vector<fs::path> paths;
  for (const auto& e : *entries) {
    auto rel = safe_entry_path(e.name);
    if (!rel) return err("invalid zip archive: the entry `" + e.name + "` points outside its folder");
    paths.push_back(*rel);
  }
  std::optional<PreparedPackage> installer;
  for (std::size_t i = 0; i < entries->size() && !installer; ++i) {
    const auto& name = (*entries)[i].name;
    if (ends_with_ci(name, ".msi")) installer = PreparedPackage{PackageKind::Msi, paths[i]};
    if (ends_with_ci(name, ".exe")) installer = PreparedPackage{PackageKind::Exe, paths[i]};
  }
  if (!installer) return err("binary for the current target not found in the archive");

  auto folder = fresh_temp_folder();
  if (!folder) return folder.take_error();
  for (std::size_t i = 0; i < entries->size(); ++i) {
    if (auto w = write_whole(*folder / paths[i], (*entries)[i].data); !w) {
      std::error_code ec;
      fs::remove_all(*folder, ec);
      return w.take_error();
    }
  }
  installer->path = *folder / installer->path;
  return *installer;
}

Result<PreparedPackage> write_single(PackageKind kind, std::string_view bytes) {
  auto folder = fresh_temp_folder();
  if (!folder) return folder.take_error();
  PreparedPackage p{kind, *folder / (kind == PackageKind::Msi ? "harrowmere-launcher-update.msi"
                                                              : "harrowmere-launcher-update.exe")};
  if (auto w = write_whole(p.path, bytes); !w) return w.take_error();
  return p;
}

}  // namespace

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
  if (prepared && prepared->kind == PackageKind::Exe) {
    // Systems with permission bits start only executable files (nothing to do on Windows).
    std::error_code ec;
    fs::permissions(prepared->path, fs::perms::owner_exec, fs::perm_options::add, ec);
  }
  return prepared;
}

}  // namespace hm::updater
