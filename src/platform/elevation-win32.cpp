/*
 * Answers with the forced value while one is stored, and otherwise queries the process token
 * afresh on each call.
 */
#include <windows.h>

#include <atomic>

#include "platform/elevation.h"

namespace hm::platform {

namespace {

// -1: the token decides; 0 or 1: a test's answer.
std::atomic<int> g_override{-1};

bool token_elevated() {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return true;  // assume the worst
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  const BOOL ok = ::GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size);
  ::CloseHandle(token);
  // A failed query counts as elevated too, just like a failed open above.
  return !ok || elevation.TokenIsElevated != 0;
}

}  // namespace

bool process_elevated() {
  const int forced = g_override.load();
  if (forced >= 0) return forced == 1;
  return token_elevated();
}

void override_process_elevated(std::optional<bool> elevated) {
  // An empty optional stores -1, which sends process_elevated() back to the token.
  g_override.store(elevated ? (*elevated ? 1 : 0) : -1);
}

}  // namespace hm::platform
