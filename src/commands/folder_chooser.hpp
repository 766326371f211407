// The native folder chooser, as the window offers it to the folder commands.
// The back end knows nothing of GTK: the window installs its chooser here at
// start-up; without a window (the dev host) there is none.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace lk {

class FolderChooser {
 public:
  // The chosen folder's path as the system gives it (raw bytes), or nothing
  // when the chooser was dismissed.
  using Done = std::function<void(std::optional<std::string>)>;

  virtual ~FolderChooser() = default;
  // May be called from any thread; shows the chooser on the window's thread
  // and calls `done` exactly once, from any thread.
  virtual void choose_folder(std::string title, Done done) = 0;
};

void set_folder_chooser(std::shared_ptr<FolderChooser> chooser);
std::shared_ptr<FolderChooser> current_folder_chooser();

}  // namespace lk
