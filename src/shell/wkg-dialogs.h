#pragma once
// Native dialogs for background tasks: shown on the main thread while only the
// asking thread waits for the answer. Never called from the main thread.
#include <gtk/gtk.h>

#include <optional>
#include <string>

#include "app-handle.h"

namespace hm::shell {

bool show_message_dialog(GtkWindow* parent, const MessageDialog& d);
std::optional<std::string> show_folder_dialog(GtkWindow* parent, const FolderDialog& d);
std::optional<std::string> show_save_dialog(GtkWindow* parent, const SaveDialog& d);

}  // namespace hm::shell
