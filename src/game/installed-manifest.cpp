#include "game/installed-manifest.h"

#include <array>

#include "base/utf8.h"
#include "game/game-root-files.h"
#include "json/json.h"

namespace hm {

std::string write_installed_manifest_text(const InstalledManifest& m) {
  json::Value files = json::Value::array();
  files.items().reserve(m.files.size());
  for (const auto& f : m.files) {
    json::Value e = json::Value::object();
    e.set("path", f.path);
    e.set("size", f.size);
    e.set("sha256", f.sha256);
    files.push(std::move(e));
  }
  json::Value v = json::Value::object();
  v.set("version", m.version);
  v.set("executable", m.executable);
  if (m.install_dir) v.set("installDir", *m.install_dir);
  v.set("files", std::move(files));
  return json::write_pretty(v);
}

namespace {

bool is_digest(std::string_view s) {
  if (s.size() != 64) return false;
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

Result<InstalledFile> read_file_entry(const json::Source& src, const json::Value& v) {
  static constexpr std::array<json::Field, 3> kFields{{{"path", true}, {"size", true}, {"sha256", true}}};
  InstalledFile f;
  auto done = json::read_record(src, v, "InstalledFile", kFields,
                                [&](std::size_t i, const json::Value& value) -> Result<void> {
                                  if (i == 1) {
                                    auto n = json::read_u64(src, value);
                                    if (!n) return n.take_error();
                                    f.size = *n;
                                    return {};
                                  }
                                  auto s = json::read_string(src, value);
                                  if (!s) return s.take_error();
                                  (i == 0 ? f.path : f.sha256) = std::move(*s);
                                  return {};
                                });
  if (!done) return done.take_error();
  if (!is_digest(f.sha256)) return err("invalid digest");
  return f;
}

}  // namespace

std::optional<InstalledManifest> parse_installed_manifest(std::string_view text) {
  if (!utf8::valid(text)) return std::nullopt;
  auto doc = json::parse(text);
  if (!doc) return std::nullopt;
  static constexpr std::array<json::Field, 4> kFields{{
      {"version", true},
      {"executable", true},
      {"installDir", false},
      {"files", true},
  }};
  const json::Source src{text};
  InstalledManifest m;
  auto done = json::read_record(src, *doc, "InstalledManifest", kFields,
                                [&](std::size_t i, const json::Value& value) -> Result<void> {
                                  if (i == 3) {
                                    if (!value.is_array()) return err("files");
                                    m.files.reserve(value.items().size());
                                    for (const auto& item : value.items()) {
                                      auto f = read_file_entry(src, item);
                                      if (!f) return f.take_error();
                                      m.files.push_back(std::move(*f));
                                    }
                                    return {};
                                  }
                                  if (i == 2 && value.is_null()) return {};
                                  auto s = json::read_string(src, value);
                                  if (!s) return s.take_error();
                                  if (i == 0) m.version = std::move(*s);
                                  if (i == 1) m.executable = std::move(*s);
                                  if (i == 2) m.install_dir = std::move(*s);
                                  return {};
                                });
  if (!done) return std::nullopt;
  return m;
}

InstalledManifest installed_from(const GameManifest& m, std::vector<InstalledFile> files) {
  return InstalledManifest{m.version, m.executable, m.install_dir, std::move(files)};
}

std::optional<InstalledManifest> load_installed_manifest(platform::ConfinedFolder& root) {
  auto text = read_root_text(root, kInstalledManifestName);
  if (!text) return std::nullopt;
  return parse_installed_manifest(*text);
}

Result<void> save_installed_manifest(platform::ConfinedFolder& root, const InstalledManifest& m) {
  return replace_root_text(root, kInstalledManifestName, write_installed_manifest_text(m));
}

}  // namespace hm
