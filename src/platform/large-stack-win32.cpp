/*
 * Runs a callable on a fresh Win32 thread, passing its address uncopied as the thread argument;
 * that holds because the caller blocks until the thread has ended.
 */
#include <windows.h>

#include "platform/large-stack.h"

namespace hm::platform {

Result<void> run_with_stack(std::size_t bytes, const std::function<void()>& work) {
  HANDLE thread = ::CreateThread(
      nullptr, bytes,
      [](void* data) -> DWORD {
        (*static_cast<const std::function<void()>*>(data))();
        return 0;
      },
      const_cast<std::function<void()>*>(&work), STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (thread == nullptr) return err("no thread with that stack");
  ::WaitForSingleObject(thread, INFINITE);
  ::CloseHandle(thread);
  return {};
}

}  // namespace hm::platform
