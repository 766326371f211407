/*
 * Keeps one process-wide chooser behind a mutex, so installing and fetching it may happen on
 * different threads.
 */
#include "commands/folder_chooser.hpp"

#include <mutex>

namespace lk {
namespace {

std::mutex g_mutex;
std::shared_ptr<FolderChooser> g_chooser;

}  // namespace

void set_folder_chooser(std::shared_ptr<FolderChooser> chooser) {
  std::lock_guard lock(g_mutex);
  g_chooser = std::move(chooser);
}

std::shared_ptr<FolderChooser> current_folder_chooser() {
  std::lock_guard lock(g_mutex);
  // The copy shares ownership, so a dialog in progress outlives a replacement.
  return g_chooser;
}

}  // namespace lk
