// The native folder chooser on GTK: GtkFileChooserNative in folder mode,
// modal for the main window.
#pragma once

#include <memory>

#include "commands/folder_chooser.hpp"

namespace lk::gtk {

class Window;

class GtkFolderChooser final : public FolderChooser {
 public:
  explicit GtkFolderChooser(std::weak_ptr<Window> parent) : parent_(std::move(parent)) {}
  void choose_folder(std::string title, Done done) override;

 private:
  std::weak_ptr<Window> parent_;
};

}  // namespace lk::gtk
