#include "core/child_registry.hpp"

#include <signal.h>

#include <mutex>
#include <unordered_set>

namespace lk {
namespace {
std::mutex g_mutex;
std::unordered_set<pid_t>& children() {
  static std::unordered_set<pid_t> set;
  return set;
}
}  // namespace

void register_child(pid_t pid) {
  std::lock_guard lk(g_mutex);
  children().insert(pid);
}

void unregister_child(pid_t pid) {
  std::lock_guard lk(g_mutex);
  children().erase(pid);
}

int kill_all_children() {
  std::lock_guard lk(g_mutex);
  int n = 0;
  for (pid_t pid : children()) {
    if (pid > 0 && ::kill(pid, SIGKILL) == 0) ++n;
  }
  return n;
}

int running_children() {
  std::lock_guard lk(g_mutex);
  return static_cast<int>(children().size());
}

}  // namespace lk
