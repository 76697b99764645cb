/* Run by the package during an update, before it checks which files are in
 * use: waits, for at most 30 seconds, until no process runs the launcher
 * named on the command line. A launcher that hands an update to the
 * installer ends at once, but the installer may be faster; a file still in
 * use would only be replaced at the next restart, and the old launcher
 * started again. Always succeeds: the installer's own handling of files in
 * use remains the fallback.
 *
 * It watches the processes, not the file: the installer runs it with the
 * player's own token, which may not open a file under Program Files for
 * writing whether the launcher runs or not. */
#include <windows.h>
#include <shellapi.h>
#include <tlhelp32.h>

enum { kPathMax = 32768 };

static wchar_t image[kPathMax];
static wchar_t other[kPathMax];

/* A process other than this one whose image is `image`, opened for waiting;
 * NULL when there is none (processes of other accounts cannot be opened and
 * do not count). */
static HANDLE running_launcher(void) {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return NULL;
  HANDLE found = NULL;
  PROCESSENTRY32W entry;
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more && !found; more = Process32NextW(snapshot, &entry)) {
    if (entry.th32ProcessID == GetCurrentProcessId()) continue;
    HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID);
    if (!process) continue;
    DWORD size = kPathMax;
    if (QueryFullProcessImageNameW(process, 0, other, &size) &&
        CompareStringOrdinal(other, -1, image, -1, TRUE) == CSTR_EQUAL) {
      found = process;
    } else {
      CloseHandle(process);
    }
  }
  CloseHandle(snapshot);
  return found;
}

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE previous, PWSTR command_line, int show) {
  (void)instance;
  (void)previous;
  (void)command_line;
  (void)show;
  int count = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!argv || count < 2) return 0;
  /* The form the system reports a process's image in: full and long. */
  DWORD n = GetFullPathNameW(argv[1], kPathMax, image, NULL);
  LocalFree(argv);
  if (n == 0 || n >= kPathMax) return 0;
  n = GetLongPathNameW(image, other, kPathMax);
  if (n > 0 && n < kPathMax) lstrcpyW(image, other);
  const ULONGLONG deadline = GetTickCount64() + 30000;
  for (HANDLE process; (process = running_launcher()) != NULL;) {
    const ULONGLONG now = GetTickCount64();
    const DWORD result = now < deadline ? WaitForSingleObject(process, (DWORD)(deadline - now)) : WAIT_TIMEOUT;
    CloseHandle(process);
    if (result != WAIT_OBJECT_0) break;
  }
  return 0;
}
