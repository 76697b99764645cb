/* A stand-in update installer for Windows: records the command line it was
   started with in "<its own path>.args" (UTF-8), then ends. */
#include <stdio.h>
#include <windows.h>

int main(void) {
  wchar_t path[MAX_PATH + 16], temp[MAX_PATH + 16];
  DWORD n = GetModuleFileNameW(NULL, path, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return 1;
  wcscat(path, L".args");
  wcscpy(temp, path);
  wcscat(temp, L".tmp");
  const wchar_t* line = GetCommandLineW();
  int size = WideCharToMultiByte(CP_UTF8, 0, line, -1, NULL, 0, NULL, NULL);
  char* text = (char*)HeapAlloc(GetProcessHeap(), 0, (SIZE_T)size);
  if (!text) return 1;
  WideCharToMultiByte(CP_UTF8, 0, line, -1, text, size, NULL, NULL);
  FILE* f = _wfopen(temp, L"wb");
  if (!f) return 1;
  fwrite(text, 1, (size_t)size - 1, f);
  fclose(f);
  /* Whole or not at all, for the test that waits for it. */
  return MoveFileExW(temp, path, MOVEFILE_REPLACE_EXISTING) ? 0 : 1;
}
