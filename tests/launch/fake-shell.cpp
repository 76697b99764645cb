// Plays the desktop shell (Explorer) where none runs, as under Wine: makes a
// window of its own the shell window, so that programs started "from the
// desktop shell" become its children, and waits until it is ended.
#include <windows.h>

// In user32, not declared by MinGW's headers.
extern "C" __declspec(dllimport) BOOL WINAPI SetShellWindow(HWND);

int main() {
  HWND window = CreateWindowExW(0, L"STATIC", L"hm-fake-shell", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                                nullptr, nullptr);
  if (window == nullptr || !SetShellWindow(window)) return 1;
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
  return 0;
}
