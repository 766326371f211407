// Every child process the back end starts is listed here while it runs, so
// that a clean shutdown can kill whatever is still running.
#pragma once

#include <sys/types.h>

namespace lk {

void register_child(pid_t pid);
void unregister_child(pid_t pid);
// Sends SIGKILL to every listed child; returns how many were signalled.
int kill_all_children();
int running_children();

}  // namespace lk
