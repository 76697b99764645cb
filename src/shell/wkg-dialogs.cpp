#include "shell/wkg-dialogs.h"

#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>

#include "shell/main-thread.h"
#include "shell/window-base.h"

namespace hm::shell {

namespace {

// Waiting on the main thread for a dialog the main thread must show would
// never end: refuse instead, as a cancel.
bool refuse_on_main_thread() {
  if (!on_main_thread()) return false;
  std::fputs("harrowmere-launcher: a native dialog was requested on the main thread; answered as cancelled\n",
             stderr);
  return true;
}

template <class T>
struct Pending {
  std::promise<T> answer;
};

std::optional<std::string> chooser_answer(GtkNativeDialog* dialog, int response) {
  if (response != GTK_RESPONSE_ACCEPT) return std::nullopt;
  gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
  if (name == nullptr) return std::nullopt;
  std::string path(name);
  g_free(name);
  return path;
}

// Shows a file chooser built by `make` on the main thread and waits for it.
template <class Make>
std::optional<std::string> run_chooser(Make make) {
  if (refuse_on_main_thread()) return std::nullopt;
  auto pending = std::make_shared<Pending<std::optional<std::string>>>();
  auto future = pending->answer.get_future();
  run_on_main(
      [pending, make] {
        GtkFileChooserNative* dialog = make();
        auto* keep = new std::shared_ptr<Pending<std::optional<std::string>>>(pending);
        g_signal_connect_data(
            dialog, "response", G_CALLBACK(+[](GtkNativeDialog* d, int response, gpointer data) {
              auto* p = static_cast<std::shared_ptr<Pending<std::optional<std::string>>>*>(data);
              if (*p) {
                (*p)->answer.set_value(chooser_answer(d, response));
                p->reset();
              }
              g_object_unref(d);
            }),
            keep,
            [](gpointer data, GClosure*) {
              auto* p = static_cast<std::shared_ptr<Pending<std::optional<std::string>>>*>(data);
              if (*p) (*p)->answer.set_value(std::nullopt);
              delete p;
            },
            G_CONNECT_DEFAULT);
        gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
      },
      G_PRIORITY_DEFAULT);
  return future.get();
}

}  // namespace

bool show_message_dialog(const ParentWindow& parent, const MessageDialog& d) {
  if (refuse_on_main_thread()) return false;
  auto pending = std::make_shared<Pending<bool>>();
  auto future = pending->answer.get_future();
  run_on_main(
      [pending, parent, d] {
        GtkWidget* dialog = gtk_message_dialog_new(
            parent(), static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
            GTK_MESSAGE_INFO, GTK_BUTTONS_OK_CANCEL, "%s", d.message.c_str());
        gtk_window_set_title(GTK_WINDOW(dialog), d.title.c_str());
        auto* keep = new std::shared_ptr<Pending<bool>>(pending);
        // "response" fires once per answer; closing the dialog counts as Cancel.
        g_signal_connect_data(
            dialog, "response", G_CALLBACK(+[](GtkDialog* dlg, int response, gpointer data) {
              auto* p = static_cast<std::shared_ptr<Pending<bool>>*>(data);
              if (*p) {
                (*p)->answer.set_value(response == GTK_RESPONSE_OK);
                p->reset();
              }
              gtk_widget_destroy(GTK_WIDGET(dlg));
            }),
            keep,
            [](gpointer data, GClosure*) {
              auto* p = static_cast<std::shared_ptr<Pending<bool>>*>(data);
              if (*p) (*p)->answer.set_value(false);
              delete p;
            },
            G_CONNECT_DEFAULT);
        gtk_widget_show(dialog);
      },
      G_PRIORITY_DEFAULT);
  return future.get();
}

std::optional<std::string> show_folder_dialog(const ParentWindow& parent, const FolderDialog& d) {
  return run_chooser([parent, d] {
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        d.title.c_str(), parent(), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Select", "_Cancel");
    if (d.default_path)
      gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), d.default_path->c_str());
    return dialog;
  });
}

std::optional<std::string> show_save_dialog(const ParentWindow& parent, const SaveDialog& d) {
  return run_chooser([parent, d] {
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        d.title.c_str(), parent(), GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel");
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (d.default_path) gtk_file_chooser_set_current_folder(chooser, d.default_path->c_str());
    if (d.file_name) gtk_file_chooser_set_current_name(chooser, d.file_name->c_str());
    for (const DialogFilter& f : d.filters) {
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, f.name.c_str());
      for (const std::string& ext : f.extensions) gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
      gtk_file_chooser_add_filter(chooser, filter);
    }
    return dialog;
  });
}

// Standard error is where a fatal start-up error goes on this desktop.
void fatal_exit(const std::string& text, int status) {
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
  std::_Exit(status);
}

}  // namespace hm::shell
