// Windows implementation of the platform layer.
#include <windows.h>
// After windows.h, which it needs.
#include <tlhelp32.h>
// windows.h first: the shell headers need its types.
#include <knownfolders.h>
#include <sddl.h>
#include <shlobj.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cwctype>
#include <thread>

#include "base/command-line.h"
#include "base/utf16.h"
#include "platform/elevation.h"
#include "platform/platform.h"
#include "platform/win32-desktop-user.h"
#include "platform/win32-paths.h"

namespace hm::platform {

namespace {

using utf16::widen;

// wchar_t is 16 bits on Windows, so units are copied one to one, surrogate pairs included.
std::u16string as_u16(std::wstring_view w) { return std::u16string(w.begin(), w.end()); }

// Case-insensitive, as Windows compares environment names.
bool same_name(std::wstring_view a, std::wstring_view b) {
  return a.size() == b.size() && ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                                        static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

std::wstring_view entry_name(std::wstring_view entry) {
  // Entries such as "=C:=C:\dir" carry the drive's current folder; their name
  // starts after the leading '='.
  auto eq = entry.find(L'=', 1);
  // The search starts at index 1, so "=C:=C:\dir" gives "=C:" and "PATH=x" gives "PATH". An entry
  // without a further "=" is its own name.
  return entry.substr(0, eq == std::wstring_view::npos ? entry.size() : eq);
}

// Our environment with NAME=VALUE added (replacing any same-named entry),
// sorted by name as CreateProcessW expects of a new block.
std::wstring environment_block(const std::pair<std::string, std::string>& extra) {
  const std::wstring name = widen(extra.first);
  std::vector<std::wstring> entries;
  if (wchar_t* env = ::GetEnvironmentStringsW()) {
    // The block is a run of terminated strings closed by an empty one, which ends the loop.
    for (const wchar_t* e = env; *e; e += std::wcslen(e) + 1) {
      std::wstring_view entry(e);
      if (!same_name(entry_name(entry), name)) entries.emplace_back(entry);
    }
    ::FreeEnvironmentStringsW(env);
  }
  entries.push_back(name + L"=" + widen(extra.second));
  // Names are compared without their values. As whole entries "A-B=1" would come before "A=1",
  // since "-" sorts below "="; by name "A" comes first.
  std::stable_sort(entries.begin(), entries.end(), [](const std::wstring& a, const std::wstring& b) {
    auto na = entry_name(a), nb = entry_name(b);
    return ::CompareStringOrdinal(na.data(), static_cast<int>(na.size()), nb.data(),
                                  static_cast<int>(nb.size()), TRUE) == CSTR_LESS_THAN;
  });
  std::wstring block;
  for (const auto& e : entries) block.append(e).push_back(L'\0');
  // A second terminator after the last entry's own marks the end of the block.
  block.push_back(L'\0');
  return block;
}

// A bare program name is looked up on PATH only (with ".exe" added when it
// has no extension). CreateProcessW's own search would try the current folder
// and the system folders first.
std::optional<fs::path> search_path(const fs::path& name) {
  fs::path file = name;
  // Any extension counts: "tool" becomes "tool.exe", but "tool.v2" is looked up as it is.
  if (!file.has_extension()) file += L".exe";
  auto path = env_var("PATH");
  if (!path) return std::nullopt;
  std::wstring list = widen(*path);
  std::size_t start = 0;
  // With "a;b" the rounds take "a" (start 0) and "b" (start 2); then start is 4, past the size of
  // 3, and the loop ends. An empty entry is skipped below, so it doesn't stand for the current
  // folder.
  while (start <= list.size()) {
    std::size_t end = list.find(L';', start);
    if (end == std::wstring::npos) end = list.size();
    std::wstring dir = list.substr(start, end - start);
    // PATH entries may be quoted, and the quotes are not part of the folder's name.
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
  // An elevated launcher may run under another account than the player's
  // (an administrator's credentials typed for a standard user): the player's
  // folder is the desktop user's.
  if (process_elevated()) return desktop_user_local_app_data();
  PWSTR folder = nullptr;
  HRESULT hr = ::SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &folder);
  std::optional<fs::path> result;
  if (SUCCEEDED(hr) && folder) result = fs::path(folder);
  ::CoTaskMemFree(folder);
  return result;
}

std::optional<fs::path> program_files_folder() {
  PWSTR folder = nullptr;
  HRESULT hr = ::SHGetKnownFolderPath(FOLDERID_ProgramFiles, 0, nullptr, &folder);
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
      // Zero stands both for a missing variable and for one set to nothing. The last error tells
      // them apart, which is why it is cleared before the call.
      if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    // On success n leaves out the terminator and so is below the buffer size. A value of 300 units
    // first returns 301, the buffer grows to 301, and the second call returns 300. It is a loop
    // because the variable may grow between two calls.
    if (n < value.size()) {
      value.resize(n);
      return utf16::to_utf8(as_u16(value));
    }
    value.assign(n, L'\0');  // n includes the terminator when the buffer was short
  }
}

std::string path_to_text(const fs::path& p) { return utf16::to_utf8_lossy(as_u16(p.native())); }

fs::path path_from_text(std::string_view text) { return fs::path(widen(text)); }

namespace {

// The Windows code for an errno value. The C runtime and std::filesystem
// report some failures that way; the player sees the system's own text for
// them like for every other failure.
DWORD win32_code(int e) {
  struct Pair {
    int errno_value;
    DWORD code;
  };
  static constexpr Pair kCodes[] = {
      {ENOENT, ERROR_FILE_NOT_FOUND},
      {EACCES, ERROR_ACCESS_DENIED},
      {EPERM, ERROR_ACCESS_DENIED},
      {EISDIR, ERROR_ACCESS_DENIED},  // what opening a folder as a file gives
      {EEXIST, ERROR_ALREADY_EXISTS},
      {ENOTDIR, ERROR_DIRECTORY},
      {ENOTEMPTY, ERROR_DIR_NOT_EMPTY},
      {ENOSPC, ERROR_DISK_FULL},
      {ENAMETOOLONG, ERROR_FILENAME_EXCED_RANGE},
      {EINVAL, ERROR_INVALID_PARAMETER},
      {EBUSY, ERROR_BUSY},
      {EROFS, ERROR_WRITE_PROTECT},
      {EXDEV, ERROR_NOT_SAME_DEVICE},
      {EMFILE, ERROR_TOO_MANY_OPEN_FILES},
      {ENOMEM, ERROR_NOT_ENOUGH_MEMORY},
      {EBADF, ERROR_INVALID_HANDLE},
      {EIO, ERROR_GEN_FAILURE},
  };
  for (const auto& c : kCodes) {
    if (c.errno_value == e) return c.code;
  }
  // No counterpart: error_text then falls back to the library's own message.
  return 0;
}

std::string system_message(DWORD code) {
  std::string text;
  wchar_t* buffer = nullptr;
  // With ALLOCATE_BUFFER the function stores a pointer of its own making, hence the cast of the
  // pointer's address and the LocalFree below. IGNORE_INSERTS leaves placeholders such as %1 as
  // they are, because no arguments are supplied for them.
  DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  if (n > 0 && buffer) {
    std::wstring_view msg(buffer, n);
    // System messages end in a line break, which would split a sentence built around the text.
    while (!msg.empty() && (msg.back() == L'\n' || msg.back() == L'\r' || msg.back() == L' '))
      msg.remove_suffix(1);
    text = utf16::to_utf8_lossy(as_u16(msg));
  }
  ::LocalFree(buffer);
  if (text.empty()) text = "Unknown error " + std::to_string(code);
  return text;
}

}  // namespace

std::string error_text(const std::error_code& ec) {
  // A system_category value is taken as a Windows error code and a generic_category one as an
  // errno, translated first; both then go through system_message.
  if (ec.category() == std::system_category()) return system_message(static_cast<DWORD>(ec.value()));
  if (ec.category() == std::generic_category()) {
    if (DWORD code = win32_code(ec.value())) return system_message(code);
  }
  return ec.message();
}

namespace {

// Starts `command_line` as a child of the desktop shell's process (the
// process of the shell window, normally Explorer), which gives it the shell's
// token: the player's ordinary rights, whatever ours are.
Result<void> start_as_desktop_user(const fs::path& program, std::wstring& command_line, DWORD flags,
                                   wchar_t* env, const wchar_t* working_dir) {
  DWORD shell_pid = 0;
  // The id stays 0 when there is no shell window, for instance while Explorer isn't running.
  if (HWND shell = ::GetShellWindow()) ::GetWindowThreadProcessId(shell, &shell_pid);
  if (shell_pid == 0) return err(kNoDesktopShell);
  // PROCESS_CREATE_PROCESS is the right needed to name a process as the parent of a new one.
  HANDLE shell = ::OpenProcess(PROCESS_CREATE_PROCESS, FALSE, shell_pid);
  if (shell == nullptr) return err(error_text(last_error()));
  // The first call, with a null list, serves to learn the size in bytes of a list with one
  // attribute; its failure is expected. The second call prepares the list in a buffer of that
  // size.
  SIZE_T size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<unsigned char> buffer(size);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(buffer.data());
  if (!::InitializeProcThreadAttributeList(attributes, 1, 0, &size)) {
    const auto ec = last_error();
    ::CloseHandle(shell);
    return err(error_text(ec));
  }
  STARTUPINFOEXW startup{};
  // cb must cover the extended structure, and EXTENDED_STARTUPINFO_PRESENT must be among the
  // flags, for the attribute list to be used.
  startup.StartupInfo.cb = sizeof startup;
  startup.lpAttributeList = attributes;
  PROCESS_INFORMATION info{};
  // The list keeps the address of `shell`, not the handle's value, so the variable and the open
  // handle have to last until the list is deleted.
  BOOL ok = ::UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_PARENT_PROCESS, &shell,
                                        sizeof shell, nullptr, nullptr);
  // Handles would be inherited from the shell's process, not ours: none.
  if (ok) {
    ok =
        ::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, FALSE,
                         flags | EXTENDED_STARTUPINFO_PRESENT, env, working_dir, &startup.StartupInfo, &info);
  }
  // Taken before the cleanup calls, which may change the last error. It has a meaning just when ok
  // is false.
  const auto ec = last_error();
  ::DeleteProcThreadAttributeList(attributes);
  ::CloseHandle(shell);
  if (!ok) return err(error_text(ec));
  ::CloseHandle(info.hThread);
  ::CloseHandle(info.hProcess);
  return {};
}

}  // namespace

Result<void> start_process(const ProcessSpec& process) {
  fs::path program = process.program;
  // A program given with a folder skips the search and is used as it stands.
  if (!program.has_parent_path()) {
    auto found = search_path(program);
    if (!found) return err(error_text(std::error_code(ERROR_FILE_NOT_FOUND, std::system_category())));
    program = *found;
  }
  // The child sees the program as the caller wrote it in its first argument, while the file found
  // on PATH is passed separately as the one to run.
  std::wstring command_line = widen(windows_command_line(path_to_text(process.program), process.args));
  std::wstring env;
  if (process.extra_env) env = environment_block(*process.extra_env);

  // Both routes pass a block of wide characters when they pass one, which CreateProcessW must be
  // told.
  DWORD flags = CREATE_UNICODE_ENVIRONMENT | (process.no_window ? CREATE_NO_WINDOW : 0);
  if (process.as_desktop_user) {
    // The shell's process has its own environment: ours goes explicitly.
    if (!process.extra_env) {
      if (wchar_t* own = ::GetEnvironmentStringsW()) {
        // `end` hops from entry to entry and stops on the empty string that closes the block. For
        // "A=1" and "B=2" it stops at index 8, and 9 units are copied, closing terminator
        // included.
        const wchar_t* end = own;
        while (*end) end += std::wcslen(end) + 1;
        env.assign(own, static_cast<std::size_t>(end + 1 - own));
        ::FreeEnvironmentStringsW(own);
      }
    }
    return start_as_desktop_user(program, command_line, flags, env.empty() ? nullptr : env.data(),
                                 process.working_dir ? process.working_dir->c_str() : nullptr);
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION info{};
  // CreateProcessW may write into the command line, so it gets the string's own mutable buffer.
  // Inheritable handles go along to the child here, unlike on the desktop user's route. Without an
  // extra variable the null block means our environment as it is.
  BOOL ok = ::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE, flags,
                             process.extra_env ? env.data() : nullptr,
                             process.working_dir ? process.working_dir->c_str() : nullptr, &startup, &info);
  if (!ok) return err(error_text(last_error()));
  // Not waited for: the handles go at once.
  ::CloseHandle(info.hThread);
  ::CloseHandle(info.hProcess);
  return {};
}

std::optional<fs::path> system_folder() {
  wchar_t buffer[MAX_PATH + 1];
  const UINT n = ::GetSystemDirectoryW(buffer, MAX_PATH + 1);
  // A result above MAX_PATH is the size needed, not a length written.
  if (n == 0 || n > MAX_PATH) return std::nullopt;
  return fs::path(std::wstring(buffer, n));
}

Result<fs::path> current_exe() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return err(error_text(last_error()));
    // A path that doesn't fit is cut off and n equals the buffer size, so only a smaller n proves
    // it whole. The buffer goes from 260 to 520, 1040 and so on.
    if (n < buffer.size()) {
      buffer.resize(n);
      return fs::path(buffer);
    }
    buffer.resize(buffer.size() * 2);
  }
}

// Gives the "\\?\" form, which lifts the MAX_PATH limit. Windows takes such a path literally,
// without resolving "..", "/" or the current folder, so it is made absolute first. Where that
// fails or the form is unfamiliar, the path comes back unchanged.
std::wstring extended_path(const fs::path& p) {
  std::wstring path = p.native();
  if (path.starts_with(L"\\\\?\\") || path.starts_with(L"\\\\.\\")) return path;
  DWORD n = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (n == 0) return path;
  // The first call's count includes the terminator, the second's doesn't, so success means n below
  // the size. Otherwise the answer changed in between, as when the current folder moved.
  std::wstring full(n, L'\0');
  n = ::GetFullPathNameW(path.c_str(), n, full.data(), nullptr);
  if (n == 0 || n >= full.size()) return path;
  full.resize(n);
  // "\\server\share\x" becomes "\\?\UNC\server\share\x": the two leading backslashes give way to
  // the prefix.
  if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  if (full.size() >= 2 && full[1] == L':') return L"\\\\?\\" + full;
  return path;
}

namespace {

// Owns one handle and closes it on every way out of the function, early error returns included.
// Not copyable, since two owners would close it twice.
class Handle {
 public:
  explicit Handle(HANDLE h) : h_(h) {}
  ~Handle() {
    if (ok()) ::CloseHandle(h_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  // Win32 calls report failure as null or as INVALID_HANDLE_VALUE depending on the function; both
  // count as no handle.
  bool ok() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
  HANDLE get() const { return h_; }
  // Closes now and reports the failure of the close itself.
  std::error_code close() {
    HANDLE h = h_;
    // Marked as gone before the call, so the destructor doesn't close it again, even after a
    // failure.
    h_ = INVALID_HANDLE_VALUE;
    if (!::CloseHandle(h)) return last_error();
    return {};
  }

 private:
  HANDLE h_;
};

}  // namespace

Result<std::string> read_file(const fs::path& p) {
  // Sharing read, write and delete lets others write, rename or replace the file while it is being
  // read.
  Handle file(::CreateFileW(extended_path(p).c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.ok()) return err(error_text(last_error()));
  std::string text;
  LARGE_INTEGER size{};
  if (::GetFileSizeEx(file.get(), &size) && size.QuadPart > 0)
    text.reserve(static_cast<std::size_t>(size.QuadPart));
  char buffer[65536];
  for (;;) {
    DWORD n = 0;
    // The error text is built before the destructor closes the file, so the close can't alter the
    // last error it reports.
    if (!::ReadFile(file.get(), buffer, sizeof buffer, &n, nullptr)) return err(error_text(last_error()));
    if (n == 0) break;
    text.append(buffer, n);
  }
  return text;
}

std::wstring acting_user_sid() {
  HANDLE token = nullptr;
  if (!::OpenThreadToken(::GetCurrentThread(), TOKEN_QUERY, TRUE, &token) &&
      !::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
    return {};
  }
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size);
  std::wstring text;
  if (size && ::GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
    wchar_t* sid = nullptr;
    if (::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &sid)) {
      text = sid;
      ::LocalFree(sid);
    }
  }
  ::CloseHandle(token);
  return text;
}

namespace {

// A descriptor that lets only the user, SYSTEM and Administrators in, and
// takes nothing from the folder around it: a secret may be saved wherever the
// player picks, and there the folder's own entries may open it to everyone.
class PrivateDescriptor {
 public:
  PrivateDescriptor() {
    const std::wstring user = acting_user_sid();
    if (user.empty()) return;
    const std::wstring sddl = L"D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FA;;;" + user + L")";
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor_,
                                                                nullptr)) {
      descriptor_ = nullptr;
    }
  }
  ~PrivateDescriptor() {
    if (descriptor_) ::LocalFree(descriptor_);
  }
  PrivateDescriptor(const PrivateDescriptor&) = delete;
  PrivateDescriptor& operator=(const PrivateDescriptor&) = delete;
  PSECURITY_DESCRIPTOR get() const { return descriptor_; }

 private:
  PSECURITY_DESCRIPTOR descriptor_ = nullptr;
};

}  // namespace

std::error_code write_new_file(const fs::path& p, std::string_view bytes, bool owner_only) {
  // Declared out here because the attributes hold a bare pointer into it, which must be valid when
  // CreateFileW runs.
  std::optional<PrivateDescriptor> descriptor;
  SECURITY_ATTRIBUTES attributes{sizeof attributes, nullptr, FALSE};
  if (owner_only) {
    descriptor.emplace();
    // Never a secret open to whoever the folder lets in.
    if (!descriptor->get()) return std::error_code(ERROR_INVALID_SECURITY_DESCR, std::system_category());
    attributes.lpSecurityDescriptor = descriptor->get();
  }
  // CREATE_NEW fails when the name exists, so nothing is overwritten and the descriptor applies
  // from the file's first moment. Without owner_only the null descriptor gives the file the
  // default rights of its folder.
  Handle file(::CreateFileW(extended_path(p).c_str(), GENERIC_WRITE, 0, &attributes, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.ok()) return last_error();
  while (!bytes.empty()) {
    // WriteFile takes a 32-bit count; larger input goes in pieces of up to 1 GiB.
    DWORD want = bytes.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(bytes.size());
    DWORD done = 0;
    if (!::WriteFile(file.get(), bytes.data(), want, &done, nullptr)) return last_error();
    if (done == 0) return std::error_code(ERROR_WRITE_FAULT, std::system_category());
    bytes.remove_prefix(done);
  }
  // On the disk before it takes the target's name: a crash then leaves the
  // old file or the new one, never an empty one.
  if (!::FlushFileBuffers(file.get())) return last_error();
  // Closed explicitly, since the destructor would lose the error of the close.
  return file.close();
}

std::error_code replace_file(const fs::path& source, const fs::path& target) {
  const std::wstring from = extended_path(source), to = extended_path(target);
  // A reader that opened the target without sharing deletion makes the
  // rename fail until it closes the file: wait for it, a little.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  for (;;) {
    // WRITE_THROUGH returns once the move has reached the disk. COPY_ALLOWED is left out, so a
    // move to another volume fails instead of turning into a copy.
    if (::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      return {};
    const DWORD code = ::GetLastError();
    const bool busy =
        code == ERROR_SHARING_VIOLATION || code == ERROR_ACCESS_DENIED || code == ERROR_LOCK_VIOLATION;
    // Access denied may also be permanent, for a read-only target say; such a call fails after
    // about a second of tries 20 ms apart. Other errors return at once.
    if (!busy || std::chrono::steady_clock::now() >= deadline) {
      return std::error_code(static_cast<int>(code), std::system_category());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::error_code remove_file(const fs::path& p) {
  if (!::DeleteFileW(extended_path(p).c_str())) return last_error();
  return {};
}

std::error_code create_folders(const fs::path& p, bool) {
  const std::wstring path = extended_path(p);
  const DWORD attrs = ::GetFileAttributesW(path.c_str());
  if (attrs != INVALID_FILE_ATTRIBUTES) {
    if (attrs & FILE_ATTRIBUTE_DIRECTORY) return {};
    return std::error_code(ERROR_DIRECTORY, std::system_category());
  }
  // Read right after the failed call, before another one can replace it. Anything but "not found"
  // means the path can't be examined, so no folder is attempted.
  const DWORD missing = ::GetLastError();
  if (missing != ERROR_FILE_NOT_FOUND && missing != ERROR_PATH_NOT_FOUND) {
    return std::error_code(static_cast<int>(missing), std::system_category());
  }
  const fs::path parent = p.parent_path();
  if (!parent.empty() && parent != p && parent.has_relative_path()) {
    if (auto ec = create_folders(parent, false)) return ec;
  }
  if (!::CreateDirectoryW(path.c_str(), nullptr)) {
    // Kept for the return below, as the next call may change the last error.
    const auto ec = last_error();
    const DWORD now = ::GetFileAttributesW(path.c_str());
    // Made meanwhile by someone else: fine when it is a folder.
    if (now != INVALID_FILE_ATTRIBUTES && (now & FILE_ATTRIBUTE_DIRECTORY)) return {};
    return ec;
  }
  return {};
}

FileStatus file_status(const fs::path& p) {
  // Opened for its attributes only (links followed, folders too), sharing
  // everything: nobody notices.
  Handle file(::CreateFileW(extended_path(p).c_str(), FILE_READ_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  // A file that is missing or can't be opened gives the default status.
  if (!file.ok()) return {};
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(file.get(), &info)) return {};
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return {FileKind::Folder, 0};
  if (::GetFileType(file.get()) != FILE_TYPE_DISK) return {FileKind::Other, 0};
  // The size comes in two 32-bit halves: high 1 and low 5 make 4294967296 + 5 = 4294967301.
  return {FileKind::File, (static_cast<std::uintmax_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow};
}

Result<std::vector<fs::path>> list_folder(const fs::path& folder) {
  std::wstring pattern = extended_path(folder);
  // The search takes a pattern rather than a folder: "\\?\C:\games" becomes "\\?\C:\games\*", and
  // a root that already ends in a backslash gets no second one.
  if (!pattern.ends_with(L'\\')) pattern += L'\\';
  pattern += L'*';
  WIN32_FIND_DATAW entry{};
  HANDLE find =
      ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) return err(error_text(last_error()));
  std::vector<fs::path> names;
  do {
    const std::wstring_view name = entry.cFileName;
    if (name != L"." && name != L"..") names.emplace_back(std::wstring(name));
  } while (::FindNextFileW(find, &entry));
  // Fetched before FindClose can change it. The loop ends on failure as well as at the end, so any
  // code but NO_MORE_FILES turns the partial list into an error.
  const DWORD code = ::GetLastError();
  ::FindClose(find);
  if (code != ERROR_NO_MORE_FILES)
    return err(error_text(std::error_code(static_cast<int>(code), std::system_category())));
  return names;
}

unsigned long current_process_id() { return ::GetCurrentProcessId(); }

bool process_running(unsigned long id) {
  HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(id));
  if (!process) return ::GetLastError() == ERROR_ACCESS_DENIED;  // exists, but not ours to open
  // A process object can outlast its process while someone holds a handle, so opening it proves
  // little. It becomes signaled on exit; a wait of zero that times out means still running.
  const bool running = ::WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  ::CloseHandle(process);
  return running;
}

namespace {

// The path as the system names the opened file or folder (links and
// junctions followed, "." and ".." resolved), in its plain form.
std::optional<std::wstring> final_path_of(const fs::path& p) {
  // BACKUP_SEMANTICS is what lets CreateFileW open a folder. Asking for attributes alone and
  // sharing everything keeps the open from clashing with programs that use the file.
  HANDLE h = ::CreateFileW(extended_path(p).c_str(), FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  std::wstring buffer(1024, L'\0');
  DWORD n = ::GetFinalPathNameByHandleW(h, buffer.data(), static_cast<DWORD>(buffer.size()),
                                        FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  // When the buffer is too short the call returns the size it needs, so one retry with that size
  // follows. A failure (0) or a path still too long ends in nullopt below.
  if (n >= buffer.size()) {
    buffer.resize(n + 1);
    n = ::GetFinalPathNameByHandleW(h, buffer.data(), static_cast<DWORD>(buffer.size()),
                                    FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  }
  ::CloseHandle(h);
  if (n == 0 || n >= buffer.size()) return std::nullopt;
  // Trailing backslashes go after this, so a drive's root "\\?\C:\" becomes "\\?\C:" and
  // resolved_within finds the separator right behind the folder's name.
  buffer.resize(n);
  while (buffer.size() > 1 && buffer.back() == L'\\') buffer.pop_back();
  return buffer;
}

// Whether `p` is `folder` or lies below it, both as the system resolves them;
// names compare without case.
bool resolved_within(const fs::path& p, const std::wstring& outer) {
  const auto inner = final_path_of(p);
  if (!inner || inner->size() < outer.size()) return false;
  const bool same_start = ::CompareStringOrdinal(inner->data(), static_cast<int>(outer.size()), outer.data(),
                                                 static_cast<int>(outer.size()), TRUE) == CSTR_EQUAL;
  return same_start && (inner->size() == outer.size() || (*inner)[outer.size()] == L'\\');
}

}  // namespace

bool program_running_within(const fs::path& folder) {
  const auto outer = final_path_of(folder);
  if (!outer) return false;
  HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return false;
  const DWORD self = ::GetCurrentProcessId();
  bool found = false;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof(entry);
  for (BOOL more = ::Process32FirstW(snapshot, &entry); more && !found;
       more = ::Process32NextW(snapshot, &entry)) {
    if (entry.th32ProcessID == self || entry.th32ProcessID == 0) continue;
    HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID);
    if (!process) continue;
    std::wstring image(32768, L'\0');
    DWORD size = static_cast<DWORD>(image.size());
    if (::QueryFullProcessImageNameW(process, 0, image.data(), &size)) {
      image.resize(size);
      found = resolved_within(fs::path(image), *outer);
    }
    ::CloseHandle(process);
  }
  ::CloseHandle(snapshot);
  return found;
}

}  // namespace hm::platform
