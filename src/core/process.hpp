// Running child programs: an explicit argument list (never a shell), empty
// standard input, output captured. Every child is listed in the child
// registry while it runs and is killed and reaped when the task that waits
// for it is cancelled or gives up.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "core/result.hpp"

namespace lk {

struct ProcessOutput {
  int exit_code = -1;        // valid when !signaled
  bool signaled = false;     // ended by a signal
  int signal = 0;
  bool timed_out = false;    // killed because the time limit passed
  std::string out;           // standard output, raw bytes
  std::string err;           // standard error, raw bytes

  bool success() const { return !signaled && !timed_out && exit_code == 0; }
};

struct ProcessOptions {
  std::optional<std::chrono::milliseconds> timeout;  // kill after this long
  std::optional<std::filesystem::path> working_dir;
  // Extra environment entries (NAME=value) on top of the inherited ones.
  std::vector<std::string> extra_env;
};

// Starts `program` with `args` and waits for it, collecting both outputs.
// Fails only when the program cannot be started (the error is the system's
// text). Cancelling the awaiting task kills the child.
boost::asio::awaitable<Result<ProcessOutput>> run_process(std::filesystem::path program,
                                                          std::vector<std::string> args,
                                                          ProcessOptions options = {});

// Looks `name` up like a shell would: a name with a "/" is itself, when it
// can be run; a bare name is searched in `search_path` (a colon-separated
// list; nothing: PATH, or a default when PATH is unset; an empty list finds
// nothing). Nothing when not found.
std::optional<std::filesystem::path> find_in_path(std::string_view name,
                                                  const std::optional<std::string>& search_path = std::nullopt);

}  // namespace lk
