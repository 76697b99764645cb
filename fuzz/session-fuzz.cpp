// The session payload reader, from file text and from command arguments (no
// positions): whatever it accepts is written and read back to the same payload.
#include <cstdint>

#include "fuzz-support.h"
#include "json/json.h"
#include "state/session-files.h"

namespace {

bool same(const hm::GameSessionPayload& a, const hm::GameSessionPayload& b) {
  return a.auth_token == b.auth_token && a.uid == b.uid && a.email == b.email && a.raid_id == b.raid_id &&
         a.server_ip == b.server_ip && a.server_port == b.server_port && a.issued_at == b.issued_at;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  using namespace hm;
  const auto text = fuzz::text_of(data, size);
  auto v = json::parse(text);
  if (!v) return 0;
  auto from_text = read_session_payload(json::Source{text}, *v);
  auto from_args = read_session_payload(json::Source{}, *v);
  fuzz::require(static_cast<bool>(from_text) == static_cast<bool>(from_args),
                "file and argument readers agree");
  if (!from_text) return 0;
  const std::string written = write_session_text(*from_text);
  auto v2 = json::parse(written);
  fuzz::require(static_cast<bool>(v2), "written session is JSON");
  auto again = read_session_payload(json::Source{written}, *v2);
  fuzz::require(static_cast<bool>(again), "written session reads back");
  fuzz::require(same(*again, *from_text), "written session reads back equal");
  return 0;
}
