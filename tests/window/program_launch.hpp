// Starting the real program from a window test, as a user would: its own
// process, its output in a log, every outside request sent to a closed
// loopback port.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace lk::test {

// Polls `done` every 50 ms until it holds or `limit` passes.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit);

// Starts `program` with `args`; standard output and error are appended to
// `log`. The environment is the test's own, but every proxy variable points
// at 127.0.0.1:9, where nothing listens; `env` ("NAME=value") replaces or
// adds variables. -1 when it could not be started.
pid_t start_program(const std::string& program, const std::vector<std::string>& args,
                    const std::filesystem::path& log, const std::vector<std::string>& env = {});

// A stand-in deno at `path` that answers its version and nothing else (not
// yet executable: the caller sets the permissions with the other tools).
void write_fake_deno(const std::filesystem::path& path);

// Kills and reaps the process when the test ends early; set `pid` to 0 once
// the test has reaped it itself.
struct ProgramReaper {
  pid_t pid = 0;
  ~ProgramReaper();
};

}  // namespace lk::test
