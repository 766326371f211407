// Every child process the back end starts and waits for is listed here, by
// its process group (its pid: each child leads a group of its own), while it
// runs, so that a clean shutdown can stop whatever is still running. Children
// started to show something to the user (a file manager, a browser) are not
// listed: they outlive the program.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

namespace lk {

void register_child(pid_t pid);
void unregister_child(pid_t pid);
// SIGTERM to every listed group, up to `grace` for their leaders to end,
// then SIGKILL to every one of those groups; returns how many groups were
// signalled. Blocks for at most about `grace`.
int kill_all_children(std::chrono::milliseconds grace = std::chrono::milliseconds(500));
int running_children();

// SIGKILL to the process group `pgid` (nothing when it is gone).
void kill_child_group(pid_t pgid);
// True when the child `pid` has ended (a zombie counts) or is not a child of
// this process any more; never reaps it.
bool child_has_ended(pid_t pid);

// A running child noted down for a later session (in the download list): its
// pid (also the id of its process group) and the kernel's start time of that
// process, so that a pid reused by another program is never taken for it.
struct ChildMark {
  int pid = 0;
  std::uint64_t start_time = 0;
  bool operator==(const ChildMark&) const = default;
};

// The kernel's start time of process `pid` (in clock ticks since boot), if it
// runs (or is a zombie).
std::optional<std::uint64_t> process_start_time(int pid);

// Stops the process group (and the process) of each mark that is still the
// same process, and waits briefly until each is gone. Returns how many were
// still running.
std::size_t stop_stale_children(const std::vector<ChildMark>& marks);

}  // namespace lk
