#include "platform/access-denied.h"

#include <cerrno>

namespace hm::platform {

bool is_access_denied(const std::error_code& ec) {
  if (ec.category() != std::generic_category() && ec.category() != std::system_category()) return false;
  return ec.value() == EACCES || ec.value() == EPERM || ec.value() == EROFS;
}

}  // namespace hm::platform
