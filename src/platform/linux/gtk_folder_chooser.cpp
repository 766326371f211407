/*
 * Shows a native folder dialog and hands the chosen path, or nothing, to a callback. The dialog is
 * built in a task posted to the window's thread, and the answer comes later, in the "response"
 * handler. A small heap record carries the callback and the dialog's reference from one to the
 * other, and the handler releases both.
 */
#include "platform/linux/gtk_folder_chooser.hpp"

#include <gtk/gtk.h>

#include "platform/linux/main_thread.hpp"
#include "platform/linux/window.hpp"

namespace lk::gtk {
namespace {

struct Pending {
  FolderChooser::Done done;
  GtkFileChooserNative* native = nullptr;
};

void on_response(GtkNativeDialog* dialog, int response, gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  // Stays empty on cancel and for a folder that has no local path.
  std::optional<std::string> chosen;
  if (response == GTK_RESPONSE_ACCEPT) {
    GFile* file = gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog));
    if (file != nullptr) {
      // The path's bytes as the file system has them; the command makes text of them.
      char* path = g_file_get_path(file);
      if (path != nullptr) chosen = std::string(path);
      g_free(path);
      g_object_unref(file);
    }
  }
  gtk_native_dialog_destroy(dialog);
  g_object_unref(pending->native);
  // Taken out first, so the record is already freed when the callback runs.
  auto done = std::move(pending->done);
  delete pending;
  done(std::move(chosen));
}

}  // namespace

void GtkFolderChooser::choose_folder(std::string title, Done done) {
  post_to_main([parent = parent_, title = std::move(title), done = std::move(done)]() mutable {
    auto window = parent.lock();
    // A closed or vanished window only costs the dialog its parent; it still opens.
    GtkWindow* transient = window && !window->closed() ? window->gtk_window() : nullptr;
    GtkFileChooserNative* native = gtk_file_chooser_native_new(title.c_str(), transient,
                                                               GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Select",
                                                               "_Cancel");
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(native), FALSE);
    auto* pending = new Pending{std::move(done), native};
    g_signal_connect(native, "response", G_CALLBACK(on_response), pending);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
  });
}

}  // namespace lk::gtk
