#pragma once
// The game manifest as the content server serves it. A build that carries the
// studio's game key takes only a manifest whose exact bytes that key signed:
// the signature (minisign, the file beside it with ".minisig" appended) is
// checked before the manifest is used, so a content server, a mirror or
// whoever holds their certificates cannot choose what the launcher installs.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "game/game-manifest.h"
#include "platform/http-client.h"

namespace hm {

struct VerifiedManifest {
  GameManifest manifest;
  bool is_signed = false;  // verified against the game key
};

// Fetches `manifest_url` with a client built from `options` (the manifest's
// request rules: GET, no header of ours) and, when `game_pubkey` (Base64 of
// the minisign public key text) is not empty, `manifest_url` + ".minisig" with
// the same client; verifies, then reads the manifest (as it arrives: its text
// is never held whole). A signed manifest is refused when its signature's
// trusted comment names another `version:`, or an `expires:` day (YYYY-MM-DD,
// UTC) before today, or when any of its entries lacks a digest. Without a key
// the manifest is read as it is.
Result<VerifiedManifest> fetch_verified_manifest(const http::ClientOptions& options,
                                                 const std::string& manifest_url,
                                                 std::string_view game_pubkey);

// The day an `expires:` field names ("YYYY-MM-DD", a real date), or nothing.
std::optional<std::chrono::sys_days> read_expiry_day(std::string_view text);

// The checks a verified trusted comment must pass for `manifest`, on the UTC
// day of `now`; the last day an `expires:` date names is still valid.
Result<void> check_signed_manifest(std::string_view trusted_comment, const GameManifest& manifest,
                                   std::chrono::system_clock::time_point now);

// An update offered at the installed version must be a repair: the same
// files with the same sizes and digests. Another file list under one version
// is refused (two builds may not pass for one).
Result<void> check_same_version_files(const GameManifest& installed, const GameManifest& offered);

}  // namespace hm
