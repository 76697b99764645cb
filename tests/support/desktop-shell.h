#pragma once
// Windows only: a stand-in desktop shell (tests/launch/fake-shell.cpp) where
// none runs, as under Wine, so that what the launcher starts "from the
// desktop shell" has a shell to start from.
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

namespace hm::test {

namespace fs = std::filesystem;

// The stand-in shell for the life of the object.
class DesktopShell {
 public:
  explicit DesktopShell(const fs::path& program) {
    std::wstring line = L"\"" + program.native() + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &info_))
      return;
    ::CloseHandle(info_.hThread);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!ready() && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  ~DesktopShell() {
    if (!info_.hProcess) return;
    ::TerminateProcess(info_.hProcess, 0);
    ::WaitForSingleObject(info_.hProcess, 10000);
    ::CloseHandle(info_.hProcess);
  }
  DesktopShell(const DesktopShell&) = delete;
  DesktopShell& operator=(const DesktopShell&) = delete;
  bool ready() const {
    DWORD pid = 0;
    if (HWND w = ::GetShellWindow()) ::GetWindowThreadProcessId(w, &pid);
    return info_.hProcess && pid == info_.dwProcessId;
  }
  DWORD pid() const { return info_.dwProcessId; }

 private:
  PROCESS_INFORMATION info_{};
};

}  // namespace hm::test
