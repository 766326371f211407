// Every child process the back end starts and waits for is listed here, by
// its process group (its pid: each child leads a group of its own), while it
// runs, so that a clean shutdown can stop whatever is still running. Children
// started to show something to the user (a file manager, a browser) are not
// listed: they outlive the program.
#pragma once

#include <sys/types.h>

#include <chrono>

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

}  // namespace lk
