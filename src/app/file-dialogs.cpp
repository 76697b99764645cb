/*
 * Refuses file dialogs with one fixed text while the process is elevated.
 */
#include "app/file-dialogs.h"

#include "platform/elevation.h"

namespace hm {

Result<void> file_dialogs_allowed() {
  if (platform::process_elevated()) return err(kNoFileDialogsElevated);
  return {};
}

}  // namespace hm
