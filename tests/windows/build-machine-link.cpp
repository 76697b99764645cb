#include "build-machine-link.h"

#include <windows.h>

#include <cctype>
#include <optional>
#include <string_view>

#include "platform/http-client.h"
#include "support.h"

namespace hm::test {
namespace {

std::string url_escaped(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace

std::string unix_path(const fs::path& p) {
  using ToUnix = char*(__cdecl*)(const wchar_t*);
  auto to_unix = reinterpret_cast<ToUnix>(reinterpret_cast<void*>(
      ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (!to_unix) return {};
  char* name = to_unix(fs::absolute(p).wstring().c_str());
  if (!name) return {};
  std::string text = name;
  ::HeapFree(::GetProcessHeap(), 0, name);
  return text;
}

namespace {

std::string ask_server(const std::string& path_and_query) {
  const std::string port = read_file(fs::path(HM_HTTP_STATE) / "port");
  if (port.empty()) return "the loopback server is not running";
  auto client = http::make_client({});
  if (!client) return client.error();
  http::Request req;
  req.url = "http://127.0.0.1:" + port + path_and_query;
  std::string body;
  auto [head, failure] = (*client)->get(req, {}, [&](std::string_view b) -> std::optional<std::string> {
    body.append(b);
    return std::nullopt;
  });
  if (failure) return failure->message;
  return body;
}

}  // namespace

std::string make_build_machine_link(const fs::path& link, const fs::path& target) {
  return ask_server("/symlink?link=" + url_escaped(unix_path(link)) +
                    "&target=" + url_escaped(unix_path(target)));
}

std::string remove_build_machine_link(const fs::path& link) {
  return ask_server("/unlink?path=" + url_escaped(unix_path(link)));
}

}  // namespace hm::test
