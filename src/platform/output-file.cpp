/*
 * Closes the held handle on destruction and before adopting another.
 */
#include "platform/output-file.h"

namespace hm::platform {

OutputFile::~OutputFile() { (void)close(); }

void OutputFile::adopt(NativeHandle handle) {
  (void)close();
  handle_ = handle;
}

}  // namespace hm::platform
