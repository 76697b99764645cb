/*
 * Downloads a game manifest, checks its signature and decides whether it may be used. The
 * signature is fetched first, so that each chunk of the manifest can go to the verifier and then
 * to the reader as it arrives. Failures are told in a fixed order: the manifest's transfer, the
 * signature, the reading, and last the signed comment's version and expiry and the files' digests.
 * A separate check compares an installed and an offered manifest that carry the same version.
 */
#include "game/manifest-fetch.h"

#include <functional>
#include <optional>
#include <tuple>

#include "game/install-rules.h"
#include "platform/chunk-relay.h"
#include "updater/minisign.h"
#include "updater/signed-version.h"

namespace hm {

namespace {

// 64 shifted left by 20 is 67,108,864 bytes, or 64 MiB. The error text where this is used repeats
// the figure and has to change with it.
constexpr std::uint64_t kMaxManifestBytes = std::uint64_t{64} << 20;
// A signature is a few hundred bytes; its trusted comment one line.
constexpr std::uint64_t kMaxSignatureBytes = std::uint64_t{64} << 10;

// One GET whose body goes to `on_chunk`, refused (Kind::Aborted) beyond
// `limit` bytes, declared or received.
std::pair<http::Head, std::optional<http::Failure>> get_capped(
    http::Client& client, const std::string& url, std::uint64_t limit, const std::string& too_large,
    const std::function<void(std::string_view)>& on_chunk) {
  http::Request req;
  req.url = url;
  std::uint64_t received = 0;
  return client.get(
      req,
      [&](const http::Head& h) -> std::optional<std::string> {
        // Refuses before any of the body is taken. The length may be missing, so the received
        // bytes are counted below as well.
        if (h.content_length && *h.content_length > limit) return too_large;
        return std::nullopt;
      },
      [&](std::string_view chunk) -> std::optional<std::string> {
        // `received` never passes `limit`, so the subtraction cannot wrap, while adding the sizes
        // first could. With a limit of 65536 and 65000 received, a chunk of 536 bytes passes and
        // one of 537 is refused before `on_chunk` sees it.
        if (chunk.size() > limit - received) return too_large;
        received += chunk.size();
        on_chunk(chunk);
        return std::nullopt;
      });
}

struct Fetched {
  http::Head head;
  std::optional<http::Failure> failure;
  std::string body;
};

// One GET read whole, refused beyond `limit` bytes.
Fetched fetch_whole(http::Client& client, const std::string& url, std::uint64_t limit,
                    const std::string& too_large) {
  Fetched f;
  // The body fills up through the reference while the call runs. After a failure it may hold only
  // the first part, so callers look at `failure` first.
  std::tie(f.head, f.failure) =
      get_capped(client, url, limit, too_large, [&](std::string_view chunk) { f.body.append(chunk); });
  return f;
}

Result<std::string> fetch_signature(http::Client& client, const std::string& manifest_url) {
  const std::string url = manifest_url + ".minisig";
  auto f = fetch_whole(client, url, kMaxSignatureBytes, "the signature is larger than 64 KiB");
  if (!f.failure) return std::move(f.body);
  switch (f.failure->kind) {
    case http::Failure::Kind::Status:
      // Only these two statuses mean that no signature exists. Another status, such as 503, tells
      // nothing about signing and gets the general message.
      if (f.head.status == 404 || f.head.status == 410) {
        return err("The game manifest is not signed: there is no signature at " + url +
                   ". This launcher installs only games the studio has signed.");
      }
      return err("Game manifest signature request failed: " + f.failure->message);
    case http::Failure::Kind::Body:
    case http::Failure::Kind::Aborted:
      return err("Invalid game manifest signature: " + f.failure->message);
    default:
      return err("Failed to fetch game manifest signature: " + f.failure->message);
  }
}

// A signature that does not hold for the manifest, or cannot be read.
Error bad_signature(const std::string& why) {
  // The reason is recognised by its exact text, so a verifier that wrapped or reworded it would
  // end up in the general message below.
  if (why == updater::kOtherKeyText)
    return err("The game manifest is signed with a key this launcher does not trust.");
  return err("The game manifest's signature is not valid (" + why +
             "): the manifest is not the one the studio signed.");
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::optional<std::chrono::sys_days> read_expiry_day(std::string_view text) {
  // With the length and both dashes fixed, the loop only has to check digits. Signs, spaces and
  // one-digit months are all refused.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  int parts[3] = {0, 0, 0};
  std::size_t at = 0;
  // `at` runs over 0 to 3 for the year, 5 and 6 for the month, 8 and 9 for the day. The extra step
  // after each part jumps the dash.
  for (int p = 0; p < 3; ++p) {
    const std::size_t width = p == 0 ? 4 : 2;
    for (std::size_t i = 0; i < width; ++i, ++at) {
      if (!is_digit(text[at])) return std::nullopt;
      parts[p] = parts[p] * 10 + (text[at] - '0');
    }
    ++at;
  }
  const std::chrono::year_month_day day{std::chrono::year(parts[0]),
                                        std::chrono::month(static_cast<unsigned>(parts[1])),
                                        std::chrono::day(static_cast<unsigned>(parts[2]))};
  // Digits alone would let through month 13 or 2023-02-29.
  if (!day.ok()) return std::nullopt;
  return std::chrono::sys_days(day);
}

Result<void> check_signed_manifest(std::string_view trusted_comment, const GameManifest& manifest,
                                   std::chrono::system_clock::time_point now) {
  // Each version field present must match, so one wrong field among several refuses the manifest.
  // A comment without such a field passes.
  for (std::string_view signed_as : updater::trusted_comment_fields(trusted_comment, "version:")) {
    if (signed_as != manifest.version) {
      return err("The game manifest's signature is for version " + std::string(signed_as) +
                 ", but the manifest is version " + manifest.version + ".");
    }
  }
  // Cuts the time of day off, so whole UTC days are compared. With an expiry of 2030-01-31, 23:59
  // on that day still passes and midnight after it is refused.
  const auto today = std::chrono::floor<std::chrono::days>(now);
  for (std::string_view expires : updater::trusted_comment_fields(trusted_comment, "expires:")) {
    const auto last_day = read_expiry_day(expires);
    if (!last_day) {
      return err("The game manifest's signature carries an expiry date that is not a date (YYYY-MM-DD): " +
                 std::string(expires));
    }
    if (today > *last_day) {
      return err("The game manifest's signature expired on " + std::string(expires) +
                 ": the content server offers an out-of-date game build.");
    }
  }
  // The signature vouches for each file through its digest alone.
  for (const auto& f : manifest.files) {
    if (!has_digest(f.sha256())) {
      return err("The signed game manifest lists " + std::string(f.path) +
                 " without a SHA-256 digest: a signed manifest must carry the digest of every file.");
    }
  }
  return {};
}

Result<VerifiedManifest> fetch_verified_manifest(const http::ClientOptions& options,
                                                 const std::string& manifest_url,
                                                 std::string_view game_pubkey) {
  auto client = http::make_client(options);
  if (!client) return client.take_error();
  // The signature comes first, so that the manifest can be hashed as it
  // arrives (the signature says how); its failures are kept and told only
  // after the manifest's own transfer failures, which come first.
  std::optional<Error> signature_failure;
  // Stays empty without a key, and also when the signature failed. `signature_failure` is what
  // tells the two cases apart.
  std::optional<updater::MinisignVerifier> verifier;
  if (!game_pubkey.empty()) {
    auto signature = fetch_signature(**client, manifest_url);
    if (!signature) {
      signature_failure = signature.take_error();
    } else if (auto started = updater::MinisignVerifier::start(game_pubkey, *signature); !started) {
      signature_failure = bad_signature(started.error());
    } else {
      verifier = std::move(*started);
    }
  }

  // The manifest is read as it arrives and never held whole (but for a legacy
  // signature, which signs the text itself: the verifier then keeps it; the
  // publishing tool and minisign sign prehashed). A reading error midway does
  // not end the transfer: a failure of the transfer is told before it.
  std::optional<Result<GameManifest>> read;
  // Filled from inside the relay's callback, so it is read only after the relay has finished.
  std::pair<http::Head, std::optional<http::Failure>> got;
  {
    platform::ChunkRelay relay([&](const platform::ChunkRelay::Push& push) {
      got = get_capped(**client, manifest_url, kMaxManifestBytes, "the manifest is larger than 64 MiB",
                       [&](std::string_view chunk) {
                         // The verifier gets the same raw bytes as the reader, in the same order,
                         // since the signature covers the exact text.
                         if (verifier) verifier->update(chunk);
                         push(chunk);
                       });
    });
    // Pulls chunks while the transfer pushes them. The result is only kept here, and nothing is
    // taken from it until the transfer and signature checks below have passed.
    read = read_game_manifest([&] { return relay.pull(); });
    relay.finish();
  }
  if (got.second) {
    const http::Failure& failure = *got.second;
    switch (failure.kind) {
      case http::Failure::Kind::Status:
        return err("Game manifest request failed: " + failure.message);
      case http::Failure::Kind::Body:
      case http::Failure::Kind::Aborted:
        return err("Invalid game manifest: " + failure.message);
      default:
        return err("Failed to fetch game manifest: " + failure.message);
    }
  }
  // This return must come before the verifier is looked at. Without it, an empty verifier after a
  // failed signature would look like a build without a key, and the manifest would be accepted
  // unsigned.
  if (signature_failure) return std::move(*signature_failure);
  VerifiedManifest v;
  std::string trusted_comment;
  if (verifier) {
    // The verdict covers the whole body, so it can be asked for only once a broken transfer has
    // been ruled out.
    auto verified = verifier->finish();
    if (!verified) return bad_signature(verified.error());
    trusted_comment = std::move(*verified);
    v.is_signed = true;
  }
  // Told after the signature, so that a manifest altered into bad syntax is reported as not being
  // the signed one.
  if (!*read) return err("Invalid game manifest: " + read->error());
  v.manifest = std::move(**read);
  if (v.is_signed) {
    if (auto checked = check_signed_manifest(trusted_comment, v.manifest, std::chrono::system_clock::now());
        !checked)
      return checked.take_error();
  }
  return v;
}

Result<void> check_same_version_files(const GameManifest& installed, const GameManifest& offered) {
  // Different versions are an ordinary update and are not compared further.
  if (installed.version != offered.version) return {};
  // Upper and lower case count as equal. A missing digest becomes an empty text, so two entries
  // without one match, while one with and one without differ.
  auto lowered = [](const GameManifestEntry& entry) { return entry.sha256_lower().value_or(""); };
  // Equal counts are settled first, which keeps the index below inside both lists. Files are
  // compared by position, so the same files in another order are refused too.
  bool same = installed.files.size() == offered.files.size() && installed.executable == offered.executable;
  for (std::size_t i = 0; same && i < installed.files.size(); ++i) {
    const GameManifestEntry a = installed.files[i];
    const GameManifestEntry b = offered.files[i];
    same = a.path == b.path && a.size == b.size && lowered(a) == lowered(b);
  }
  if (same) return {};
  return err("The game update offers version " + offered.version +
             ", the installed version, with other files than those installed: it is refused.");
}

}  // namespace hm
