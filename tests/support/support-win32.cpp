// The Windows side of the test support.
#include <windows.h>
// sddl.h needs the types of windows.h.
#include <sddl.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

#include "base/utf16.h"
#include "platform/elevation.h"
#include "platform/platform.h"
#include "platform/win32-paths.h"
#include "support.h"

namespace hm::test {

namespace {

using utf16::widen;

void set_variable(const std::string& name, const std::optional<std::string>& value) {
  ::SetEnvironmentVariableW(widen(name).c_str(), value ? widen(*value).c_str() : nullptr);
}

// Wine gives every new process these from the prefix's registry, whatever its
// parent's environment says; launcher-cli sets them itself from --env.
constexpr const char* kResetByWine[] = {"ProgramFiles", "ProgramFiles(x86)"};

bool same_name(std::wstring_view a, std::wstring_view b) {
  return a.size() == b.size() && ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                                        static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// Our environment with `changes` applied, as a CreateProcessW block.
std::wstring environment_block(
    const std::vector<std::pair<std::string, std::optional<std::string>>>& changes) {
  std::vector<std::wstring> entries;
  if (wchar_t* env = ::GetEnvironmentStringsW()) {
    for (const wchar_t* e = env; *e; e += std::wcslen(e) + 1) {
      std::wstring_view entry(e);
      auto eq = entry.find(L'=', 1);
      std::wstring_view name = entry.substr(0, eq);
      bool changed = std::any_of(changes.begin(), changes.end(),
                                 [&](const auto& c) { return same_name(name, widen(c.first)); });
      if (!changed) entries.emplace_back(entry);
    }
    ::FreeEnvironmentStringsW(env);
  }
  for (const auto& [name, value] : changes) {
    if (value) entries.push_back(widen(name) + L"=" + widen(*value));
  }
  std::wstring block;
  for (const auto& e : entries) block.append(e).push_back(L'\0');
  block.push_back(L'\0');
  return block;
}

// The C runtime's quoting, so that the child's argv is `args` exactly.
void append_quoted(std::wstring& line, const std::wstring& arg) {
  if (!line.empty()) line += L' ';
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  line += L'"';
  std::size_t slashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++slashes;
      continue;
    }
    if (c == L'"')
      line.append(slashes * 2 + 1, L'\\');
    else
      line.append(slashes, L'\\');
    slashes = 0;
    line += c;
  }
  line.append(slashes * 2, L'\\');
  line += L'"';
}

void drain(HANDLE pipe, std::string* sink) {
  char buf[65536];
  DWORD n = 0;
  while (::ReadFile(pipe, buf, sizeof buf, &n, nullptr) && n > 0) sink->append(buf, n);
}

// The real data folder is shared by every test run: an existing one is kept
// aside while the tests run and put back when the test program ends.
class DataFolderGuard {
 public:
  void clear() {
    auto base = platform::local_app_data();
    if (!base) return;
    folder_ = *base / "Harrowmere";
    saved_ = *base / "Harrowmere.saved-by-tests";
    std::error_code ec;
    if (!fs::exists(saved_, ec) && fs::exists(folder_, ec)) {
      fs::rename(folder_, saved_, ec);
    } else {
      fs::remove_all(folder_, ec);
    }
  }
  ~DataFolderGuard() {
    if (folder_.empty()) return;
    std::error_code ec;
    fs::remove_all(folder_, ec);
    if (fs::exists(saved_, ec)) fs::rename(saved_, folder_, ec);
  }

 private:
  fs::path folder_;
  fs::path saved_;
};

DataFolderGuard data_folder_guard;

}  // namespace

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  old_ = platform::env_var(name_);
  set_variable(name_, value);
}

ScopedEnv::~ScopedEnv() { set_variable(name_, old_); }

fs::path Sandbox::data_home() const { return platform::local_app_data().value_or(root / "data"); }

void Sandbox::isolate_environment() {
  data_folder_guard.clear();
  set_env("ProgramFiles", platform::path_to_text(program_files()));
  set_env("ProgramFiles(x86)", std::nullopt);
}

CliRun run_program(const fs::path& program, const std::vector<std::string>& args,
                   const std::vector<std::pair<std::string, std::optional<std::string>>>& env) {
  CliRun run;
  std::wstring line;
  append_quoted(line, program.native());
  std::vector<std::string> all_args;
  if (program == fs::path(HM_LAUNCHER_CLI)) {
    for (const char* name : kResetByWine) {
      std::optional<std::string> value = platform::env_var(name);
      for (const auto& [n, v] : env) {
        if (n == name) value = v;
      }
      all_args.push_back("--env");
      all_args.push_back(value ? std::string(name) + "=" + *value : std::string(name));
    }
    // The harness plays the rights this test plays.
    if (!platform::process_elevated()) all_args.push_back("--as-unelevated");
  }
  all_args.insert(all_args.end(), args.begin(), args.end());
  for (const auto& a : all_args) append_quoted(line, widen(a));
  std::wstring block = environment_block(env);

  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE out_read = nullptr, out_write = nullptr, err_read = nullptr, err_write = nullptr;
  if (!::CreatePipe(&out_read, &out_write, &inherit, 0) ||
      !::CreatePipe(&err_read, &err_write, &inherit, 0)) {
    run.err = "CreatePipe failed";
    return run;
  }
  ::SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
  ::SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);
  HANDLE null_in = ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                 OPEN_EXISTING, 0, nullptr);

  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = null_in;
  startup.hStdOutput = out_write;
  startup.hStdError = err_write;
  PROCESS_INFORMATION info{};
  BOOL ok =
      ::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE,
                       CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW, block.data(), nullptr, &startup, &info);
  DWORD start_error = ::GetLastError();
  ::CloseHandle(out_write);
  ::CloseHandle(err_write);
  if (null_in != INVALID_HANDLE_VALUE) ::CloseHandle(null_in);
  if (!ok) {
    ::CloseHandle(out_read);
    ::CloseHandle(err_read);
    run.err = platform::error_text(std::error_code(static_cast<int>(start_error), std::system_category()));
    return run;
  }
  // A program that hangs is ended after a minute, so its test fails with
  // what it printed instead of holding CTest until its time-out.
  HANDLE finished = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  bool killed = false;
  std::thread watchdog([&] {
    HANDLE waits[2] = {info.hProcess, finished};
    if (::WaitForMultipleObjects(2, waits, FALSE, 60000) == WAIT_TIMEOUT) {
      killed = true;
      ::TerminateProcess(info.hProcess, 1);
    }
  });
  // Both pipes are read until the program and everything it left running
  // close them.
  std::thread err_reader(drain, err_read, &run.err);
  drain(out_read, &run.out);
  err_reader.join();
  ::CloseHandle(out_read);
  ::CloseHandle(err_read);
  ::WaitForSingleObject(info.hProcess, INFINITE);
  ::SetEvent(finished);
  watchdog.join();
  ::CloseHandle(finished);
  if (killed) run.err += "\n(ended after 60 seconds without finishing)";
  DWORD code = 0;
  ::GetExitCodeProcess(info.hProcess, &code);
  run.status = static_cast<int>(code);
  ::CloseHandle(info.hThread);
  ::CloseHandle(info.hProcess);
  parse_lines(run);
  return run;
}

std::string access_list(const fs::path& p) {
  DWORD size = 0;
  ::GetFileSecurityW(p.c_str(), DACL_SECURITY_INFORMATION, nullptr, 0, &size);
  std::string buffer(size, '\0');
  if (!::GetFileSecurityW(p.c_str(), DACL_SECURITY_INFORMATION, buffer.data(), size, &size)) return {};
  wchar_t* sddl = nullptr;
  if (!::ConvertSecurityDescriptorToStringSecurityDescriptorW(buffer.data(), SDDL_REVISION_1,
                                                              DACL_SECURITY_INFORMATION, &sddl, nullptr))
    return {};
  const std::string text = platform::path_to_text(fs::path(sddl));
  ::LocalFree(sddl);
  return text;
}

std::string own_user_sid() { return utf16::narrow_lossy(platform::acting_user_sid()); }

bool keeps_security_descriptors(const fs::path& probe) {
  PSECURITY_DESCRIPTOR wanted = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;OICI;FA;;;SY)", SDDL_REVISION_1,
                                                              &wanted, nullptr))
    return false;
  SECURITY_ATTRIBUTES attributes{sizeof attributes, wanted, FALSE};
  const bool made = ::CreateDirectoryW(probe.c_str(), &attributes);
  ::LocalFree(wanted);
  return made && access_list(probe) == "D:P(A;OICI;FA;;;SY)";
}

fs::path system_temp() {
  wchar_t windows[MAX_PATH + 1];
  const UINT n = ::GetSystemWindowsDirectoryW(windows, MAX_PATH + 1);
  return fs::path(std::wstring(windows, n)) / "Temp";
}

std::set<fs::path> update_staging_folders() {
  std::set<fs::path> found;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(system_temp(), ec)) {
    if (e.path().filename().string().starts_with("harrowmere-update-")) found.insert(e.path());
  }
  return found;
}

}  // namespace hm::test
