#pragma once
// The signed-in player's session as the game reads it: the payload record,
// its file format, and the files written for the game and its editor.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/result.h"
#include "host/app-handle.h"
#include "json/json.h"

namespace hm {

struct GameSessionPayload {
  std::string auth_token;
  std::string uid;
  std::optional<std::string> email;
  std::optional<std::string> raid_id;
  std::optional<std::string> server_ip;
  std::optional<std::uint16_t> server_port;
  std::int64_t issued_at = 0;
};

inline constexpr const char* kSessionEnvVar = "HARROWMERE_SESSION";

Result<GameSessionPayload> read_session_payload(const json::Source& src, const json::Value& v);
std::string write_session_text(const GameSessionPayload& p);

// Writes the payload to `target` (creating its folder) and answers the path as text.
Result<std::string> write_session_payload(const GameSessionPayload& p, const std::filesystem::path& target);
Result<std::filesystem::path> session_file_path();

// Commands.
Result<json::Value> write_session_file(const GameSessionPayload& p);
Result<json::Value> save_session_file_for_editor(AppHandle& app, const GameSessionPayload& p);

}  // namespace hm
