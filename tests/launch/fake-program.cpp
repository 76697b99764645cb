// Stands in for the programs the launcher starts but that are not on this
// machine (the game, PowerShell). Each run appends one JSON line to the file
// named by HM_RECORD_FILE: its arguments, working folder, its own path, its
// parent process and HARROWMERE_SESSION. With HM_FAKE_HOLD_MS it then stays
// running that long, as a game that is being played.
// A large table keeps the binary above the launcher's minimum game size.
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
// shellapi.h and tlhelp32.h need the types of windows.h.
#include <shellapi.h>
#include <tlhelp32.h>
#else
#include <unistd.h>
#endif

#include "json-record.h"

namespace hm {
namespace {

constexpr std::size_t kPaddingSize = 1'200'000;
const unsigned char kPadding[kPaddingSize] = {42};

using record::json_string;

#ifdef _WIN32
std::string utf8(const wchar_t* w) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  std::string s(n > 0 ? n - 1 : 0, '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, w, -1, s.data(), n, nullptr, nullptr);
  return s;
}

std::vector<std::string> arguments(int, char**) {
  int count = 0;
  wchar_t** wargv = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> out;
  for (int i = 1; i < count; ++i) out.push_back(utf8(wargv[i]));
  LocalFree(wargv);
  return out;
}

std::string environment(const char* name) {
  std::wstring wname(name, name + std::char_traits<char>::length(name));
  const wchar_t* v = _wgetenv(wname.c_str());
  return v ? json_string(utf8(v)) : "null";
}

std::string working_folder() { return utf8(std::filesystem::current_path().c_str()); }

std::string own_path() {
  wchar_t path[MAX_PATH * 4] = {};
  GetModuleFileNameW(nullptr, path, MAX_PATH * 4);
  return utf8(path);
}

unsigned long parent_id() {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return 0;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  unsigned long parent = 0;
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
    if (entry.th32ProcessID == GetCurrentProcessId()) parent = entry.th32ParentProcessID;
  }
  CloseHandle(snapshot);
  return parent;
}
#else
std::vector<std::string> arguments(int argc, char** argv) { return {argv + 1, argv + argc}; }

std::string environment(const char* name) {
  const char* v = std::getenv(name);
  return v ? json_string(v) : "null";
}

std::string working_folder() { return std::filesystem::current_path().string(); }

std::string own_path() {
  std::error_code ec;
  return std::filesystem::read_symlink("/proc/self/exe", ec).string();
}

unsigned long parent_id() { return static_cast<unsigned long>(getppid()); }
#endif

}  // namespace
}  // namespace hm

int main(int argc, char** argv) {
  using namespace hm;
  const char* record = std::getenv("HM_RECORD_FILE");
  if (!record) return 3;

  std::string line = "{\"args\":" + record::array(arguments(argc, argv));
  line += ",\"cwd\":" + json_string(working_folder());
  line += ",\"program\":" + json_string(own_path());
  line += ",\"parent\":" + std::to_string(parent_id());
  line += ",\"session\":" + environment("HARROWMERE_SESSION");
  line += ",\"restartedFrom\":" + environment("HM_RESTARTED_FROM");
  line += ",\"pad\":" + std::to_string(kPadding[(static_cast<std::size_t>(argc) * 4099) % kPaddingSize]);
  line += "}\n";

  // One write in append mode, so runs that overlap never interleave a line.
  std::FILE* f = std::fopen(record, "ab");
  if (!f) return 4;
  const bool written = std::fwrite(line.data(), 1, line.size(), f) == line.size();
  const bool closed = std::fclose(f) == 0;
  if (const char* hold = std::getenv("HM_FAKE_HOLD_MS"))
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(hold)));
  return closed && written ? 0 : 5;
}
