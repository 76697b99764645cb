#include <windows.h>

#include "platform/access-denied.h"

namespace hm::platform {

bool is_access_denied(const std::error_code& ec) {
  if (ec.category() != std::system_category()) return false;
  const auto code = static_cast<DWORD>(ec.value());
  return code == ERROR_ACCESS_DENIED || code == ERROR_WRITE_PROTECT;
}

}  // namespace hm::platform
