#include "game/game-manifest.h"

#include <array>
#include <optional>
#include <string_view>
#include <vector>

#include "base/same-file.h"
#include "json/json.h"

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

// The entries of the first `files` list, read into records as the reader
// meets them (a 100,000-file manifest never exists as one document of JSON
// values). The first bad entry is kept and reported where the whole
// document's reading reaches `files`, so errors come in document order; a
// second `files` is dropped here and refused as a duplicate there.
// `member`: the index of the top-level member the entries came from.
struct FileEntries {
  std::optional<std::size_t> member;
  GameManifestFiles files;
  std::optional<Error> error;

  void take(const json::Source& src, std::size_t member_index, json::Value&& item) {
    if (!member) member = member_index;
    if (*member != member_index || error) return;
    auto f = read_file_entry(src, item);
    if (!f) {
      error = f.take_error();
      return;
    }
    files.push_back(std::move(*f));
  }
};

// The manifest from its document (the `files` lists left empty) and the
// entries read as the reader met them; `src` places the document's values.
Result<GameManifest> read_manifest_document(const json::Source& src, const json::Value& doc,
                                            FileEntries& entries) {
  // Entries taken from a later `files` (the first one being empty) are not the
  // manifest's: that member is refused as a duplicate below.
  for (std::size_t i = 0; doc.is_object() && i < doc.members().size(); ++i) {
    if (doc.members()[i].key != "files") continue;
    if (entries.member && *entries.member != i) entries = FileEntries{};
    break;
  }
  static constexpr std::array<json::Field, 4> kFields{{
      {"version", true},
      {"installDir", false},
      {"executable", true},
      {"files", true},
  }};
  GameManifest m;
  auto done = json::read_record(
      src, doc, "GameManifest", kFields, [&](std::size_t i, const json::Value& value) -> Result<void> {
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
            if (!value.is_array())
              return json::error_at(src, value,
                                    "invalid type: " + json::describe(value) + ", expected a sequence");
            if (entries.error) return std::move(*entries.error);
            m.files = std::move(entries.files);
            m.files.shrink_to_fit();
            return {};
          }
        }
      });
  if (!done) return done.take_error();
  // Two entries for one file would each pass their own checksum while the
  // second replaces the first.
  std::vector<std::string_view> paths;
  paths.reserve(m.files.size());
  for (const auto& f : m.files) paths.push_back(f.path);
  if (auto same = first_same_file(paths)) {
    return err("the files \"" + std::string(m.files[same->first].path) + "\" and \"" +
               std::string(m.files[same->second].path) +
               "\" are one file on Windows, which does not tell letter case or \"/\" and \"\\\" apart");
  }
  return m;
}

}  // namespace

Result<GameManifest> parse_game_manifest(std::string_view text) {
  const json::Source src{text};
  FileEntries entries;
  auto doc = json::parse_streaming(text, "files", [&](std::size_t member, json::Value&& item) {
    entries.take(src, member, std::move(item));
  });
  if (!doc) return doc.take_error();
  return read_manifest_document(src, *doc, entries);
}

Result<GameManifest> read_game_manifest(const json::Pull& pull) {
  FileEntries entries;
  auto doc = json::parse_streaming(pull, "files",
                                   [&](const json::Source& window, std::size_t member, json::Value&& item) {
                                     entries.take(window, member, std::move(item));
                                   });
  if (!doc) return doc.take_error();
  return read_manifest_document(json::source_of(*doc), doc->value, entries);
}

}  // namespace hm
