#pragma once
// Native dialogs for background tasks: shown on the main thread while only the
// asking thread waits for the answer. Never called from the main thread.
#include <gtk/gtk.h>

#include <functional>
#include <optional>
#include <string>

#include "host/app-handle.h"

namespace hm::shell {

// The dialog's parent window, asked on the main thread when the dialog is
// shown (null: none, the window is gone).
using ParentWindow = std::function<GtkWindow*()>;

bool show_message_dialog(const ParentWindow& parent, const MessageDialog& d);
std::optional<std::string> show_folder_dialog(const ParentWindow& parent, const FolderDialog& d);
std::optional<std::string> show_save_dialog(const ParentWindow& parent, const SaveDialog& d);

}  // namespace hm::shell
