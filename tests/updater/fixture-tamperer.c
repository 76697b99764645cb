/* Another process of the player trying to change a staged update package:
   opens the file named by its argument for writing, then tries to delete and
   to rename it, and prints the Windows error code of each attempt (0: it
   worked) as "write=N delete=N rename=N". */
#include <stdio.h>
#include <windows.h>

int main(void) {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (!argv || argc < 2) return 2;
  HANDLE h = CreateFileW(argv[1], GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                         OPEN_EXISTING, 0, NULL);
  DWORD write_error = h == INVALID_HANDLE_VALUE ? GetLastError() : 0;
  if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  DWORD delete_error = DeleteFileW(argv[1]) ? 0 : GetLastError();
  wchar_t moved[MAX_PATH * 4];
  lstrcpynW(moved, argv[1], MAX_PATH * 3);
  lstrcatW(moved, L".moved");
  DWORD rename_error = MoveFileW(argv[1], moved) ? 0 : GetLastError();
  printf("write=%lu delete=%lu rename=%lu\n", write_error, delete_error, rename_error);
  return 0;
}
