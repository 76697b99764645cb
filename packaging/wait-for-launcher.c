/* Run by the package before it checks which files are in use: waits, for at
 * most 30 seconds, until the launcher named on the command line is no longer
 * running. A launcher that hands an update to the installer ends at once, but
 * the installer may be faster; a file still in use would only be replaced at
 * the next restart, and the old launcher started again. Always succeeds: the
 * installer's own handling of files in use remains the fallback. */
#include <windows.h>
#include <shellapi.h>

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE previous, PWSTR command_line, int show) {
  (void)instance;
  (void)previous;
  (void)command_line;
  (void)show;
  int count = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!argv || count < 2) return 0;
  for (int tries = 0; tries < 300; ++tries) {
    /* A running program's image refuses to be opened for writing. */
    HANDLE file = CreateFileW(argv[1], GENERIC_WRITE, 0, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file != INVALID_HANDLE_VALUE) {
      CloseHandle(file);
      break;
    }
    const DWORD error = GetLastError();
    if (error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED && error != ERROR_LOCK_VIOLATION) break;
    Sleep(100);
  }
  LocalFree(argv);
  return 0;
}
