/*
 * Turns the record of an install into JSON text and back. All writing runs through one function
 * that pulls files by index from a source and pushes pieces to a sink, so a record in memory and a
 * server manifest joined with its written sizes come out in the same layout. All reading runs
 * through one strict parser, which checks the entries even when the caller wants only the build's
 * fields. The savers hand the writer to replace_root_file, which supplies the sink.
 */
#include "game/installed-manifest.h"

#include <array>
#include <charconv>

#include "base/hex.h"
#include "base/utf8.h"
#include "game/game-root-files.h"
#include "game/install-rules.h"
#include "json/json.h"

namespace hm {

namespace {

// Pieces of this size go to the file: few system calls, and a small buffer
// whatever the file count.
constexpr std::size_t kPieceBytes = 64 * 1024;

// The entries of a manifest held whole, as the writer takes them.
InstalledFileSource files_of(const InstalledManifest& m) {
  // Holds a reference to `m` and answers views into it, so `m` must outlive the write. Nothing is
  // built, so the scratch string stays unused.
  return [&m](std::size_t i, std::string&) {
    return InstalledFileText{m.files[i].path, m.files[i].size, m.files[i].sha256};
  };
}

}  // namespace

std::error_code write_installed_manifest(std::string_view version, std::string_view executable,
                                         const std::optional<std::string>& install_dir, std::size_t count,
                                         const InstalledFileSource& file, const TextSink& write) {
  // Laid out as json::write_pretty lays out the same document.
  std::string out;
  // The extra KiB leaves room for the entry that crosses the piece size. A longer entry just makes
  // the buffer grow.
  out.reserve(kPieceBytes + 1024);
  out += "{\n  \"version\": ";
  json::append_string(out, version);
  out += ",\n  \"executable\": ";
  json::append_string(out, executable);
  if (install_dir) {
    out += ",\n  \"installDir\": ";
    json::append_string(out, *install_dir);
  }
  out += ",\n  \"files\": ";
  // An empty list is closed here, and the closing bracket after the loop is skipped for it.
  if (count == 0) out += "[]";
  std::string scratch;
  char number[24];
  for (std::size_t i = 0; i < count; ++i) {
    // The views in `f` may point into `scratch`, so they must be copied to `out` before the next
    // call overwrites it.
    const InstalledFileText f = file(i, scratch);
    out += i == 0 ? "[\n    {\n      \"path\": " : ",\n    {\n      \"path\": ";
    json::append_string(out, f.path);
    out += ",\n      \"size\": ";
    // The largest 64-bit number has 20 digits, so 24 characters are enough and the conversion
    // cannot run out of room.
    out.append(number, std::to_chars(number, number + sizeof number, f.size).ptr);
    out += ",\n      \"sha256\": ";
    json::append_string(out, f.sha256);
    out += "\n    }";
    // Looked at only after a whole entry: a piece ends between two entries and may exceed 64 KiB
    // by the length of the last one.
    if (out.size() >= kPieceBytes) {
      if (auto ec = write(out)) return ec;
      out.clear();
    }
  }
  if (count > 0) out += "\n  ]";
  out += "\n}";
  // The tail holds at least the closing brace, so the sink is called at least once, and a short
  // record goes out in this one call.
  return write(out);
}

std::string write_installed_manifest_text(const InstalledManifest& m) {
  std::string text;
  (void)write_installed_manifest(m.version, m.executable, m.install_dir, m.files.size(), files_of(m),
                                 [&](std::string_view piece) {
                                   // Appending answers no error, which is why the writer's result
                                   // can be dropped here.
                                   text.append(piece);
                                   return std::error_code();
                                 });
  return text;
}

namespace {

// Upper-case digits are refused, so digests from a parsed record can be compared as plain text
// with other lower-case ones.
bool is_digest(std::string_view s) {
  if (s.size() != 64) return false;
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

Result<InstalledFile> read_file_entry(const json::Source& src, const json::Value& v) {
  // The callback below gets a field's position in this table: 0 is the path, 1 the size, 2 the
  // digest. Reordering the table means changing those tests too.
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

std::optional<InstalledManifest> read_installed_manifest(std::string_view text, bool keep_files) {
  if (!utf8::valid(text)) return std::nullopt;
  const json::Source src{text};
  // The entries are read as the reader meets them: a long list never exists
  // as a document of values. A second `files` is refused below as a duplicate.
  std::vector<InstalledFile> files;
  // The item callback has no way to answer an error, so the first bad entry sets this flag, later
  // ones are skipped, and the whole record is refused after the parse.
  bool bad_entry = false;
  auto doc = json::parse_streaming(text, "files", [&](std::size_t, json::Value&& item) {
    if (bad_entry) return;
    auto f = read_file_entry(src, item);
    if (!f) {
      bad_entry = true;
      return;
    }
    // The entry has been checked by now, so a caller that drops the list still refuses the same
    // records as one that keeps it.
    if (keep_files) files.push_back(std::move(*f));
  });
  if (!doc || bad_entry) return std::nullopt;
  static constexpr std::array<json::Field, 4> kFields{{
      {"version", true},
      {"executable", true},
      {"installDir", false},
      {"files", true},
  }};
  InstalledManifest m;
  auto done = json::read_record(src, *doc, "InstalledManifest", kFields,
                                [&](std::size_t i, const json::Value& value) -> Result<void> {
                                  if (i == 3) {
                                    // The entries are already in `files`. This test is for a value
                                    // such as 3, which would stream no entries and otherwise pass
                                    // for an empty list.
                                    if (!value.is_array()) return err("files");
                                    m.files = std::move(files);
                                    return {};
                                  }
                                  // A null folder reads the same as a missing one, though the
                                  // writer leaves the key out.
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

}  // namespace

std::optional<InstalledManifest> parse_installed_manifest(std::string_view text) {
  return read_installed_manifest(text, true);
}

InstalledManifest installed_from(const GameManifest& m, std::vector<InstalledFile> files) {
  return InstalledManifest{m.version, m.executable, m.install_dir, std::move(files)};
}

// A file that cannot be read and one that is malformed give the same empty answer, so callers
// cannot tell them apart.
std::optional<InstalledManifest> load_installed_manifest(platform::ConfinedFolder& root) {
  auto text = read_root_text(root, kInstalledManifestName);
  if (!text) return std::nullopt;
  return parse_installed_manifest(*text);
}

std::optional<InstalledManifest> load_installed_build(platform::ConfinedFolder& root) {
  auto text = read_root_text(root, kInstalledManifestName);
  if (!text) return std::nullopt;
  return read_installed_manifest(*text, false);
}

Result<void> save_installed_manifest_at(platform::ConfinedFolder& root, const std::filesystem::path& relative,
                                        const InstalledManifest& m) {
  return replace_root_file(root, relative, [&](const TextSink& write) {
    return write_installed_manifest(m.version, m.executable, m.install_dir, m.files.size(), files_of(m),
                                    write);
  });
}

Result<void> save_installed_manifest(platform::ConfinedFolder& root, const InstalledManifest& m) {
  return save_installed_manifest_at(root, kInstalledManifestName, m);
}

Result<void> save_installed_manifest(platform::ConfinedFolder& root, const GameManifest& m,
                                     const WrittenFiles& written) {
  // The digests of the entries without a usable one are few and in order: one
  // cursor walks them beside the files.
  std::size_t next_digest = 0;
  std::string lower;
  return replace_root_file(root, kInstalledManifestName, [&](const TextSink& write) {
    return write_installed_manifest(
        m.version, m.executable, m.install_dir, m.files.size(),
        [&](std::size_t i, std::string& scratch) -> InstalledFileText {
          // A small copy whose path is a view into the list's own storage, so the path returned
          // below stays valid after this local is gone.
          const GameManifestEntry entry = m.files[i];
          // A position with no recorded size is written as 0.
          const std::uint64_t size = i < written.sizes.size() ? written.sizes[i] : 0;
          while (next_digest < written.digests.size() && written.digests[next_digest].first < i)
            ++next_digest;
          if (next_digest < written.digests.size() && written.digests[next_digest].first == i) {
            const auto& digest = written.digests[next_digest].second;
            // The text goes into the writer's scratch string, as the returned view would dangle if
            // it pointed to a local one.
            scratch = hex::lower(digest.data(), digest.size());
          } else {
            // The bytes matched this digest when they were written.
            scratch = entry.sha256_lower().value_or(std::string());
          }
          return {entry.path, size, scratch};
        },
        write);
  });
}

void record_written(WrittenFiles& written, std::size_t i, std::uint64_t size,
                    const std::optional<std::string>& manifest_sha256, std::string_view actual_hex) {
  // Skipped positions are filled with 0: a first call for position 3 leaves sizes 0, 0, 0 and then
  // `size`.
  if (written.sizes.size() <= i) written.sizes.resize(i + 1);
  written.sizes[i] = size;
  // The manifest's own digest stands for these bytes, so nothing is stored and the saver takes it
  // from the entry.
  if (has_digest(manifest_sha256)) return;
  std::array<std::uint8_t, 32> digest{};
  hex::read_lower(actual_hex, digest.data(), digest.size());
  // Appending keeps the list ascending only if callers go in ascending order, which the saver's
  // cursor relies on.
  written.digests.emplace_back(i, digest);
}

}  // namespace hm
