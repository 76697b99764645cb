/*
 * Turns a packaged build folder into manifest text, and covers the signing and expiry check that
 * go with it. game_manifest_text walks the folder into a list of Entry records, sorts and checks
 * them, settles the executable, and only then hashes, so a build that breaks a rule fails before
 * the slow part. The checks call the same confinement, duplicate and executable-search helpers
 * that come from the game headers. game_manifest_signature works on finished text, so it comes
 * after game_manifest_text. Failures come back as error results with a message to show.
 */
#include "game-manifest-writer.h"

#include <algorithm>
#include <fstream>
#include <vector>

#include "game/install-locations.h"
#include "game/install-rules.h"
#include "game/manifest-fetch.h"
#include "game/same-file.h"
#include "json/json.h"
#include "platform/platform.h"
#include "platform/sha256.h"
#include "updater/semver.h"

namespace hm::publish {
namespace fs = std::filesystem;
namespace {

// An exclusive bound: a file of exactly 1,000,000 bytes is refused, one of 1,000,001 passes.
constexpr std::uint64_t kMinExecutableSize = 1'000'000;
constexpr std::size_t kChunk = 1 << 20;
constexpr std::uint64_t kProgressEvery = 256ull << 20;

// One file of the build under two names: `path` is what gets sorted, compared and published,
// `file` is what gets opened on this machine.
struct Entry {
  std::string path;  // Windows separators, as the manifest carries it
  fs::path file;
  std::uint64_t size = 0;
};

std::string manifest_path(const fs::path& relative) {
  std::string out;
  for (const auto& part : relative) {
    if (!out.empty()) out.push_back('\\');
    out += platform::path_to_text(part);
  }
  return out;
}

std::string shown(const fs::path& p) { return "\n  " + platform::path_to_text(p); }

// `done` belongs to the caller and carries on from file to file, so progress is measured against
// the whole build rather than the current file.
Result<std::string> sha256_of(const Entry& e, std::uint64_t& done, std::uint64_t total,
                              const std::function<void(const std::string&)>& progress) {
  std::ifstream in(e.file, std::ios::binary);
  if (!in) return err("Cannot read a file of the build:" + shown(e.file));
  Sha256 sha;
  std::string buf(kChunk, '\0');
  while (in) {
    // The last read usually comes up short and sets the fail bit, yet gcount still holds its
    // bytes; they must be hashed before the loop tests the stream again.
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    const auto got = static_cast<std::size_t>(in.gcount());
    if (got == 0) break;
    sha.update(std::string_view(buf.data(), got));
    const std::uint64_t before = done;
    done += got;
    // Reports only when a chunk crosses a 256 MiB boundary: going from 255 to 256 MiB changes the
    // quotient from 0 to 1 and prints a line, going from 256 to 257 does not.
    if (progress && before / kProgressEvery != done / kProgressEvery) {
      progress("hashing: " + std::to_string(done >> 20) + " of " + std::to_string(total >> 20) + " MiB");
    }
  }
  // End of file sets the eof and fail bits but not bad, so only a real read error lands here.
  if (in.bad()) return err("Cannot read a file of the build:" + shown(e.file));
  return sha.finish_hex();
}

}  // namespace

std::string url_path(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The unsigned type matters: a negative char would be undefined for isalnum and would give a
  // negative index into kHex. A space, 0x20, becomes %20.
  for (unsigned char c : path) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
      out.push_back(static_cast<char>(c));
    } else {
      out += {'%', kHex[c >> 4], kHex[c & 15]};
    }
  }
  return out;
}

Result<std::string> game_manifest_text(const GameBuild& build) {
  if (auto v = updater::parse_semver(build.version); !v)
    return err("The game version \"" + build.version +
               "\" is not a Semantic Versioning version: " + v.error());
  std::error_code ec;
  if (!fs::is_directory(build.folder, ec)) return err("Game build folder not found:" + shown(build.folder));

  std::vector<Entry> entries;
  // A failed construction or increment leaves the iterator at the end with `ec` set, so the loop
  // simply stops; the test after it keeps a partial listing from passing as a whole build.
  for (fs::recursive_directory_iterator it(build.folder, ec), end; it != end; it.increment(ec)) {
    if (ec) break;
    // A link would publish what it points at (perhaps outside the build), and
    // a linked folder would be skipped: the game would install incomplete.
    if (it->is_symlink(ec))
      return err("The build folder holds a link; publish real files and folders only:" + shown(it->path()));
    if (it->is_directory(ec)) continue;
    if (!it->is_regular_file(ec))
      return err("Not a regular file; the launcher installs only files:" + shown(it->path()));
    Entry e{manifest_path(it->path().lexically_relative(build.folder)), it->path(), it->file_size(ec)};
    if (ec)
      return err("Cannot read a file of the build:" + shown(it->path()) + "\n" + platform::error_text(ec));
    if (auto confined = confined_path(build.folder, e.path); !confined)
      return err("The launcher would refuse this file of the build:\n" + confined.error());
    entries.push_back(std::move(e));
  }
  if (ec)
    return err("Cannot read the game build folder:" + shown(build.folder) + "\n" + platform::error_text(ec));
  if (entries.empty()) return err("The game build folder holds no files:" + shown(build.folder));
  // Directory iteration has no specified order; sorting by path gives the same tree the same
  // manifest each time.
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.path < b.path; });
  {
    std::vector<std::string_view> paths;
    for (const auto& e : entries) paths.push_back(e.path);
    // The returned indices refer to `paths`, which was filled in the order of `entries`, so they
    // index both. The views point into `entries`, which must stay unchanged meanwhile.
    if (auto same = first_same_file(paths))
      return err(
          "The build holds two files that are one file on Windows (their names differ only in letter "
          "case):" +
          shown(entries[same->first].file) + shown(entries[same->second].file));
  }

  std::string executable;
  if (build.executable) {
    // Rebuilt through manifest_path so that a value typed with forward slashes matches the
    // entries' backslash form.
    executable = manifest_path(platform::path_from_text(*build.executable));
    if (auto confined = confined_path(build.folder, executable); !confined)
      return err("The launcher would refuse the executable's path:\n" + confined.error());
  } else {
    auto found = find_exe_near(build.folder);
    if (!found)
      return err(
          "No game executable the launcher would find: a file larger than 1,000,000 bytes ending in .exe in "
          "<Project>\\Binaries\\Win64 of a folder of the build:" +
          shown(build.folder));
    executable = manifest_path(found->lexically_relative(build.folder));
  }
  // The comparison is exact, letter case included: game.exe does not match an entry named
  // Game.exe.
  auto exe =
      std::find_if(entries.begin(), entries.end(), [&](const Entry& e) { return e.path == executable; });
  if (exe == entries.end())
    return err("The executable is not where the manifest would say: no file " + executable +
               " in the build.");
  if (exe->size <= kMinExecutableSize)
    return err("The launcher would not accept " + executable + " as the game: it has " +
               std::to_string(exe->size) +
               " bytes, and a game executable must be larger than 1,000,000 bytes.");
  if (build.install_dir) {
    if (auto confined = confined_path(build.folder, *build.install_dir); !confined)
      return err("The launcher would refuse the install folder:\n" + confined.error());
  }

  std::uint64_t total = 0;
  for (const auto& e : entries) total += e.size;
  std::uint64_t done = 0;
  // Trailing slashes go because one is added back when joining. An empty base yields URLs that are
  // just the encoded relative path.
  std::string base = build.url_base;
  while (base.ends_with('/')) base.pop_back();

  json::Value files = json::Value::array();
  for (const auto& e : entries) {
    auto digest = sha256_of(e, done, total, build.progress);
    if (!digest) return digest.take_error();
    std::string relative = e.path;
    // Must happen before url_path, which would otherwise encode each backslash as %5C. The
    // manifest's "path" keeps the backslashes.
    std::replace(relative.begin(), relative.end(), '\\', '/');
    json::Value f = json::Value::object();
    f.set("path", e.path);
    f.set("url", base.empty() ? url_path(relative) : base + "/" + url_path(relative));
    f.set("size", e.size);
    f.set("sha256", std::move(*digest));
    files.push(std::move(f));
  }
  json::Value manifest = json::Value::object();
  manifest.set("version", build.version);
  if (build.install_dir) manifest.set("installDir", *build.install_dir);
  manifest.set("executable", executable);
  manifest.set("files", std::move(files));
  return json::write_pretty(manifest);
}

// The signature covers the exact bytes of `manifest_text`, so the text must be published
// unaltered; even an added final line break would make verification fail. Without `expires`, its
// field is left out entirely.
std::string game_manifest_signature(const SecretKey& key, std::string_view manifest_text,
                                    std::string_view file_name, std::string_view version,
                                    const std::optional<std::string>& expires, std::int64_t unix_time) {
  std::string comment = "timestamp:" + std::to_string(unix_time) + "\tfile:" + std::string(file_name) +
                        "\tversion:" + std::string(version);
  if (expires) comment += "\texpires:" + *expires;
  comment += "\thashed";
  return sign(key, manifest_text, comment);
}

Result<void> check_expiry_date(std::string_view date, std::int64_t unix_time) {
  const auto day = read_expiry_day(date);
  if (!day) return err("--expires takes a date written YYYY-MM-DD: " + std::string(date));
  // Rounding down to the UTC day lets an expiry of today pass: time 90000 falls in day 1 after the
  // epoch, so day 1 is accepted and day 0 refused.
  const auto today = std::chrono::floor<std::chrono::days>(
      std::chrono::system_clock::from_time_t(static_cast<std::time_t>(unix_time)));
  if (*day < today)
    return err("The expiry date " + std::string(date) + " has passed: launchers would refuse the manifest.");
  return {};
}

}  // namespace hm::publish
