#include "game-manifest.h"

#include <array>

#include "json.h"

namespace hm {

namespace {

Result<std::optional<std::string>> read_optional_string(const json::Source& src, const json::Value& v) {
  if (v.is_null()) return std::optional<std::string>();
  auto s = json::read_string(src, v);
  if (!s) return s.take_error();
  return std::optional<std::string>(std::move(*s));
}

Result<GameManifestFile> read_file_entry(const json::Source& src, const json::Value& v) {
  static constexpr std::array<json::Field, 4> kFields{{
      {"path", true},
      {"url", true},
      {"size", true},
      {"sha256", false},
  }};
  GameManifestFile f;
  auto done = json::read_record(src, v, "GameManifestFile", kFields,
                                [&](std::size_t i, const json::Value& value) -> Result<void> {
                                  switch (i) {
                                    case 0: {
                                      auto s = json::read_string(src, value);
                                      if (!s) return s.take_error();
                                      f.path = std::move(*s);
                                      return {};
                                    }
                                    case 1: {
                                      auto s = json::read_string(src, value);
                                      if (!s) return s.take_error();
                                      f.url = std::move(*s);
                                      return {};
                                    }
                                    case 2: {
                                      auto n = json::read_u64(src, value);
                                      if (!n) return n.take_error();
                                      f.size = *n;
                                      return {};
                                    }
                                    default: {
                                      auto s = read_optional_string(src, value);
                                      if (!s) return s.take_error();
                                      f.sha256 = std::move(*s);
                                      return {};
                                    }
                                  }
                                });
  if (!done) return done.take_error();
  return f;
}

Result<std::vector<GameManifestFile>> read_files(const json::Source& src, const json::Value& v) {
  if (!v.is_array())
    return json::error_at(src, v, "invalid type: " + json::describe(v) + ", expected a sequence");
  std::vector<GameManifestFile> files;
  files.reserve(v.items().size());
  for (const auto& item : v.items()) {
    auto f = read_file_entry(src, item);
    if (!f) return f.take_error();
    files.push_back(std::move(*f));
  }
  return files;
}

}  // namespace

Result<GameManifest> parse_game_manifest(std::string_view text) {
  auto doc = json::parse(text);
  if (!doc) return doc.take_error();
  const json::Source src{text};
  static constexpr std::array<json::Field, 4> kFields{{
      {"version", true},
      {"installDir", false},
      {"executable", true},
      {"files", true},
  }};
  GameManifest m;
  auto done = json::read_record(src, *doc, "GameManifest", kFields,
                                [&](std::size_t i, const json::Value& value) -> Result<void> {
                                  switch (i) {
                                    case 0: {
                                      auto s = json::read_string(src, value);
                                      if (!s) return s.take_error();
                                      m.version = std::move(*s);
                                      return {};
                                    }
                                    case 1: {
                                      auto s = read_optional_string(src, value);
                                      if (!s) return s.take_error();
                                      m.install_dir = std::move(*s);
                                      return {};
                                    }
                                    case 2: {
                                      auto s = json::read_string(src, value);
                                      if (!s) return s.take_error();
                                      m.executable = std::move(*s);
                                      return {};
                                    }
                                    default: {
                                      auto files = read_files(src, value);
                                      if (!files) return files.take_error();
                                      m.files = std::move(*files);
                                      return {};
                                    }
                                  }
                                });
  if (!done) return done.take_error();
  return m;
}

}  // namespace hm
