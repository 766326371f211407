/*
 * Tracks running child process groups in one mutex-guarded set and ends them, politely at shutdown
 * or by force when left over from an earlier session. Shutdown works on a copy of the set and
 * relies on the children being this process's own, while leftovers are recognised through /proc by
 * pid and start time together.
 */
#include "core/child_registry.hpp"

#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <mutex>
#include <thread>
#include <unordered_set>
#include <string>
#include <vector>

#include "core/file_io.hpp"
#include "core/log.hpp"

namespace lk {
namespace {
std::mutex g_mutex;
// Callers hold g_mutex for as long as they use the returned set.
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
  // A negative pid addresses a whole group. The guard matters because kill(-1) would signal every
  // process this user may signal, and kill(0) the program's own group.
  if (pgid > 1) ::kill(-pgid, SIGKILL);
}

bool child_has_ended(pid_t pid) {
  siginfo_t info{};
  // WNOWAIT leaves a zombie for its owner to reap. With WNOHANG a child still running also yields
  // 0, but si_pid stays 0, so the comparison below gives false.
  if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return errno == ECHILD;
  return info.si_pid == pid;
}

int kill_all_children(std::chrono::milliseconds grace) {
  std::vector<pid_t> groups;
  {
    // Copied so that the lock is free during the wait and children can still be unregistered.
    std::lock_guard lk(g_mutex);
    groups.assign(children().begin(), children().end());
  }
  int n = 0;
  for (pid_t pgid : groups) {
    if (pgid > 1 && ::kill(-pgid, SIGTERM) == 0) ++n;
  }
  // One deadline for all groups: if the first uses up the 500 ms, the others get a single check
  // each.
  const auto deadline = std::chrono::steady_clock::now() + grace;
  for (pid_t pgid : groups) {
    while (!child_has_ended(pgid) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  // Sent even where the leader has ended, since other members of its group may still run.
  for (pid_t pgid : groups) kill_child_group(pgid);
  return n;
}

std::optional<std::uint64_t> process_start_time(int pid) {
  if (pid <= 0) return std::nullopt;
  auto stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return std::nullopt;
  const std::string& t = stat.value();
  // pid (comm) state ppid ... : the start time is the 22nd field, the 20th
  // after the command name's closing parenthesis.
  auto close = t.rfind(')');
  // The command name may itself hold spaces and parentheses: in "7 (a) b) S 1" only the last ")"
  // puts S at field 3 and 1 at field 4.
  if (close == std::string::npos) return std::nullopt;
  std::size_t pos = close + 1;
  for (int field = 3; field <= 22; ++field) {
    while (pos < t.size() && t[pos] == ' ') ++pos;
    const std::size_t end = t.find(' ', pos);
    if (field == 22) {
      try {
        return std::stoull(t.substr(pos, end == std::string::npos ? std::string::npos : end - pos));
      } catch (const std::exception&) {
        return std::nullopt;
      }
    }
    if (end == std::string::npos) return std::nullopt;
    pos = end;
  }
  return std::nullopt;
}

std::size_t stop_stale_children(const std::vector<ChildMark>& marks) {
  std::vector<ChildMark> alive;
  for (const auto& m : marks) {
    if (process_start_time(m.pid) != m.start_time) continue;  // gone, or the pid is another program's now
    // Its group first (what it started goes too), then the process itself.
    ::kill(-m.pid, SIGKILL);
    ::kill(m.pid, SIGKILL);
    alive.push_back(m);
  }
  // Once killed, a child of the previous run belongs to init, which reaps it.
  for (int i = 0; i < 200; ++i) {
    bool any = false;
    for (const auto& m : alive) {
      auto st = read_file("/proc/" + std::to_string(m.pid) + "/stat");
      // A zombie counts as gone, and so does a pid whose start time has changed. The loop gives up
      // after 200 rounds of 10 ms, about 2 seconds.
      if (process_start_time(m.pid) == m.start_time && st && st.value().find(") Z ") == std::string::npos) any = true;
    }
    if (!any) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!alive.empty()) {
    log_line(log_prefix::app, "stopped " + std::to_string(alive.size()) +
                                  " yt-dlp process(es) left running by the previous session");
  }
  return alive.size();
}

}  // namespace lk
