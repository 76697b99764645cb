#pragma once
// Whether the page may have a file dialog opened. One that an elevated
// launcher shows browses, renames and deletes with administrator rights for
// whoever sits at the keyboard, and answers a path the elevated launcher
// would then write: an elevated launcher opens none.
#include "base/result.h"

namespace hm {

inline constexpr const char* kNoFileDialogsElevated =
    "This launcher runs as administrator and opens no file dialogs. Close it and start Harrowmere from "
    "your desktop to choose a folder or save a file.";

Result<void> file_dialogs_allowed();

}  // namespace hm
