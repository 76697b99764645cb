// Windows implementation of the platform layer.
#include <windows.h>
// windows.h first: the shell headers need its types.
#include <knownfolders.h>
#include <shlobj.h>

#include <algorithm>
#include <cwctype>

#include "command-line.h"
#include "platform.h"
#include "utf16.h"

namespace hm::platform {

namespace {

using utf16::widen;

std::u16string as_u16(std::wstring_view w) { return std::u16string(w.begin(), w.end()); }

std::error_code last_error() {
  return std::error_code(static_cast<int>(::GetLastError()), std::system_category());
}

// Case-insensitive, as Windows compares environment names.
bool same_name(std::wstring_view a, std::wstring_view b) {
  return a.size() == b.size() && ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                                        static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

std::wstring_view entry_name(std::wstring_view entry) {
  // Entries such as "=C:=C:\dir" carry the drive's current folder; their name
  // starts after the leading '='.
  auto eq = entry.find(L'=', 1);
  return entry.substr(0, eq == std::wstring_view::npos ? entry.size() : eq);
}

// Our environment with NAME=VALUE added (replacing any same-named entry),
// sorted by name as CreateProcessW expects of a new block.
std::wstring environment_block(const std::pair<std::string, std::string>& extra) {
  const std::wstring name = widen(extra.first);
  std::vector<std::wstring> entries;
  if (wchar_t* env = ::GetEnvironmentStringsW()) {
    for (const wchar_t* e = env; *e; e += std::wcslen(e) + 1) {
      std::wstring_view entry(e);
      if (!same_name(entry_name(entry), name)) entries.emplace_back(entry);
    }
    ::FreeEnvironmentStringsW(env);
  }
  entries.push_back(name + L"=" + widen(extra.second));
  std::stable_sort(entries.begin(), entries.end(), [](const std::wstring& a, const std::wstring& b) {
    auto na = entry_name(a), nb = entry_name(b);
    return ::CompareStringOrdinal(na.data(), static_cast<int>(na.size()), nb.data(),
                                  static_cast<int>(nb.size()), TRUE) == CSTR_LESS_THAN;
  });
  std::wstring block;
  for (const auto& e : entries) block.append(e).push_back(L'\0');
  block.push_back(L'\0');
  return block;
}

// A bare program name is looked up on PATH only (with ".exe" added when it
// has no extension). CreateProcessW's own search would try the current folder
// and the system folders first.
std::optional<fs::path> search_path(const fs::path& name) {
  fs::path file = name;
  if (!file.has_extension()) file += L".exe";
  auto path = env_var("PATH");
  if (!path) return std::nullopt;
  std::wstring list = widen(*path);
  std::size_t start = 0;
  while (start <= list.size()) {
    std::size_t end = list.find(L';', start);
    if (end == std::wstring::npos) end = list.size();
    std::wstring dir = list.substr(start, end - start);
    if (dir.size() >= 2 && dir.front() == L'"' && dir.back() == L'"') dir = dir.substr(1, dir.size() - 2);
    if (!dir.empty()) {
      fs::path candidate = fs::path(dir) / file;
      DWORD attrs = ::GetFileAttributesW(candidate.c_str());
      if (attrs != INVALID_FILE_ATTRIBUTES && !(attrs & FILE_ATTRIBUTE_DIRECTORY)) return candidate;
    }
    start = end + 1;
  }
  return std::nullopt;
}

}  // namespace

std::optional<fs::path> local_app_data() {
  PWSTR folder = nullptr;
  HRESULT hr = ::SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &folder);
  std::optional<fs::path> result;
  if (SUCCEEDED(hr) && folder) result = fs::path(folder);
  ::CoTaskMemFree(folder);
  return result;
}

std::optional<std::string> env_var(std::string_view name) {
  const std::wstring wname = widen(name);
  std::wstring value(256, L'\0');
  for (;;) {
    ::SetLastError(ERROR_SUCCESS);
    DWORD n = ::GetEnvironmentVariableW(wname.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (n == 0) {
      if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    if (n < value.size()) {
      value.resize(n);
      return utf16::to_utf8(as_u16(value));
    }
    value.assign(n, L'\0');  // n includes the terminator when the buffer was short
  }
}

std::string path_to_text(const fs::path& p) { return utf16::to_utf8_lossy(as_u16(p.native())); }

fs::path path_from_text(std::string_view text) { return fs::path(widen(text)); }

std::string error_text(const std::error_code& ec) {
  std::string text;
  if (ec.category() == std::system_category()) {
    wchar_t* buffer = nullptr;
    DWORD n = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        static_cast<DWORD>(ec.value()), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    if (n > 0 && buffer) {
      std::wstring_view msg(buffer, n);
      while (!msg.empty() && (msg.back() == L'\n' || msg.back() == L'\r' || msg.back() == L' '))
        msg.remove_suffix(1);
      text = utf16::to_utf8_lossy(as_u16(msg));
    }
    ::LocalFree(buffer);
    if (text.empty()) text = "Unknown error " + std::to_string(ec.value());
    return text;
  }
  return ec.message();
}

Result<void> start_process(const ProcessSpec& process) {
  fs::path program = process.program;
  if (!program.has_parent_path()) {
    auto found = search_path(program);
    if (!found) return err(error_text(std::error_code(ERROR_FILE_NOT_FOUND, std::system_category())));
    program = *found;
  }
  std::wstring command_line = widen(windows_command_line(path_to_text(process.program), process.args));
  std::wstring env;
  if (process.extra_env) env = environment_block(*process.extra_env);

  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION info{};
  DWORD flags = CREATE_UNICODE_ENVIRONMENT | (process.no_window ? CREATE_NO_WINDOW : 0);
  BOOL ok = ::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE, flags,
                             process.extra_env ? env.data() : nullptr,
                             process.working_dir ? process.working_dir->c_str() : nullptr, &startup, &info);
  if (!ok) return err(error_text(last_error()));
  // Not waited for: the handles go at once.
  ::CloseHandle(info.hThread);
  ::CloseHandle(info.hProcess);
  return {};
}

Result<fs::path> current_exe() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return err(error_text(last_error()));
    if (n < buffer.size()) {
      buffer.resize(n);
      return fs::path(buffer);
    }
    buffer.resize(buffer.size() * 2);
  }
}

std::error_code replace_file(const fs::path& source, const fs::path& target) {
  if (!::MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) return last_error();
  return {};
}

void make_private(const fs::path&) {}

}  // namespace hm::platform
