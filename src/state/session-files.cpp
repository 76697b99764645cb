#include "state/session-files.h"

#include <array>

#include "platform/desktop-user.h"
#include "platform/platform.h"
#include "state/files.h"
#include "state/settings.h"

namespace hm {

namespace fs = std::filesystem;

namespace {

constexpr std::array<json::Field, 7> kSessionFields{{
    {.name = "authToken", .required = true},
    {.name = "uid", .required = true},
    {.name = "email"},
    {.name = "raidId"},
    {.name = "serverIp"},
    {.name = "serverPort"},
    {.name = "issuedAt", .required = true},
}};

// An optional text: missing or null is absent.
Result<void> read_optional(const json::Source& src, const json::Value& v, std::optional<std::string>& out) {
  if (v.is_null()) {
    out.reset();
    return {};
  }
  auto s = json::read_string(src, v);
  if (!s) return s.take_error();
  out = std::move(*s);
  return {};
}

}  // namespace

Result<GameSessionPayload> read_session_payload(const json::Source& src, const json::Value& v) {
  GameSessionPayload p;
  auto read = json::read_record(src, v, "GameSessionPayload", kSessionFields,
                                [&](std::size_t field, const json::Value& value) -> Result<void> {
                                  switch (field) {
                                    case 0:
                                    case 1: {
                                      auto s = json::read_string(src, value);
                                      if (!s) return s.take_error();
                                      (field == 0 ? p.auth_token : p.uid) = std::move(*s);
                                      return {};
                                    }
                                    case 2:
                                      return read_optional(src, value, p.email);
                                    case 3:
                                      return read_optional(src, value, p.raid_id);
                                    case 4:
                                      return read_optional(src, value, p.server_ip);
                                    case 5: {
                                      if (value.is_null()) {
                                        p.server_port.reset();
                                        return {};
                                      }
                                      auto port = json::read_u16(src, value);
                                      if (!port) return port.take_error();
                                      p.server_port = *port;
                                      return {};
                                    }
                                    default: {
                                      auto at = json::read_i64(src, value);
                                      if (!at) return at.take_error();
                                      p.issued_at = *at;
                                      return {};
                                    }
                                  }
                                });
  if (!read) return read.take_error();
  return p;
}

std::string write_session_text(const GameSessionPayload& p) {
  json::Value v = json::Value::object();
  v.set("authToken", p.auth_token);
  v.set("uid", p.uid);
  if (p.email) v.set("email", *p.email);
  if (p.raid_id) v.set("raidId", *p.raid_id);
  if (p.server_ip) v.set("serverIp", *p.server_ip);
  if (p.server_port) v.set("serverPort", static_cast<std::uint64_t>(*p.server_port));
  v.set("issuedAt", p.issued_at);
  return json::write_pretty(v);
}

Result<std::string> write_session_payload(const GameSessionPayload& p, const fs::path& target) {
  // Written as the player, for the player's game: owned by and readable by
  // the player alone, wherever an elevated launcher runs from.
  const platform::AsDesktopUser as_player;
  if (!as_player.ok()) return err(platform::kNoDesktopUser);
  if (target.has_parent_path()) {
    if (auto made = create_folders(target.parent_path()); !made) return made.take_error();
  }
  // The file holds a live sign-in token: readable by its owner only.
  if (auto written = write_file_atomic(target, write_session_text(p), {.owner_only = true}); !written) {
    return written.take_error();
  }
  return platform::path_to_text(target);
}

Result<fs::path> session_file_path() {
  auto folder = launcher_data_folder();
  if (!folder) return folder.take_error();
  return *folder / "session.json";
}

Result<json::Value> write_session_file(const GameSessionPayload& p) {
  auto path = session_file_path();
  if (!path) return path.take_error();
  auto written = write_session_payload(p, *path);
  if (!written) return written.take_error();
  return json::Value(std::move(*written));
}

Result<json::Value> save_session_file_for_editor(AppHandle& app, const GameSessionPayload& p) {
  auto folder = launcher_data_folder();
  if (!folder) return folder.take_error();
  auto chosen = app.save_file(SaveDialog{
      .title = "Save session for Unreal Editor",
      .default_path = platform::path_to_text(*folder),
      .file_name = "session.json",
      .filters = {DialogFilter{.name = "Session JSON", .extensions = {"json"}}},
  });
  if (!chosen) return json::Value();
  auto written = write_session_payload(p, platform::path_from_text(*chosen));
  if (!written) return written.take_error();
  return json::Value(std::move(*written));
}

}  // namespace hm
