#include "core/child_registry.hpp"

#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <mutex>
#include <thread>
#include <unordered_set>
#include <vector>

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

void kill_child_group(pid_t pgid) {
  if (pgid > 1) ::kill(-pgid, SIGKILL);
}

bool child_has_ended(pid_t pid) {
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return errno == ECHILD;
  return info.si_pid == pid;
}

int kill_all_children(std::chrono::milliseconds grace) {
  std::vector<pid_t> groups;
  {
    std::lock_guard lk(g_mutex);
    groups.assign(children().begin(), children().end());
  }
  int n = 0;
  for (pid_t pgid : groups) {
    if (pgid > 1 && ::kill(-pgid, SIGTERM) == 0) ++n;
  }
  const auto deadline = std::chrono::steady_clock::now() + grace;
  for (pid_t pgid : groups) {
    while (!child_has_ended(pgid) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  for (pid_t pgid : groups) kill_child_group(pgid);
  return n;
}

}  // namespace lk
