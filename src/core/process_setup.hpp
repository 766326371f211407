// Starting a child the same way everywhere: explicit argv, empty standard
// input, piped (or inherited) outputs, signal mask and dispositions reset so
// the child behaves as if started from a shell, and a process group of its
// own, so that stopping it also stops whatever it started (yt-dlp's ffmpeg).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/readable_pipe.hpp>
#include "core/boost_process.hpp"

#include "core/child_registry.hpp"
#include "core/process.hpp"

namespace lk {

// How long a child's group has after SIGTERM before SIGKILL follows.
inline constexpr std::chrono::milliseconds kStopGrace{500};

// Starts `program` in a new process group whose id is the child's pid.
// `out` and `err` receive the child's standard output and error; when null,
// the child writes to this process's own. Throws boost::system::system_error
// when the program cannot be started.
boost::process::v2::process make_child_process(boost::asio::any_io_executor ex, const std::filesystem::path& program,
                                               const std::vector<std::string>& args,
                                               boost::asio::readable_pipe* out, boost::asio::readable_pipe* err,
                                               const ProcessOptions& options);

// Stops a child started by make_child_process and everything in its group:
// SIGTERM to the group, up to `grace` for the child to end, SIGKILL to the
// group, then the child is reaped. The child must not have been reaped yet
// (it may have ended on its own).
boost::asio::awaitable<void> stop_child_group(boost::process::v2::process& child,
                                              std::chrono::milliseconds grace = kStopGrace);

// Lists a child's group in the registry for as long as the object lives
// (so that shutdown stops it), and kills what is left of the group when it
// goes: whatever the child started dies with the run, on every way out.
// Declare it after the process object, so that it goes first, while the
// child is not yet reaped.
class ChildRegistration {
 public:
  explicit ChildRegistration(pid_t pid) : pid_(pid) { register_child(pid_); }
  ~ChildRegistration() {
    unregister_child(pid_);
    kill_child_group(pid_);
  }
  ChildRegistration(const ChildRegistration&) = delete;
  ChildRegistration& operator=(const ChildRegistration&) = delete;

 private:
  pid_t pid_;
};

}  // namespace lk
