#pragma once
// Native dialogs of the Windows window, shown in blocking form on the calling
// thread (a background task), owned by `owner` when it is not null.
#include <windows.h>

#include <optional>
#include <string>

#include "host/app-handle.h"

namespace hm::shell {

bool show_message(HWND owner, const MessageDialog& d);  // true for OK
std::optional<std::string> show_folder_dialog(HWND owner, const FolderDialog& d);
std::optional<std::string> show_save_dialog(HWND owner, const SaveDialog& d);
// A fatal failure's text: to standard error and, since a program without a
// console shows nothing else, in an error box owned by `owner` (modal to it).
void report_fatal(HWND owner, const std::string& text);

}  // namespace hm::shell
