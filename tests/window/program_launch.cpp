/*
 * Launches a program with a rebuilt environment and its output in a log, polls for conditions, and
 * cleans up the child. The caller owns the returned pid: it reaps the child itself or leaves that
 * to a ProgramReaper, whose destructor kills and waits.
 */
#include "window/program_launch.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "support/temp_home.hpp"

extern char** environ;

namespace lk::test {

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // The condition is tested before the clock, so it runs at least once even with a zero limit, and
  // one that came true during the last sleep still counts.
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

pid_t start_program(const std::string& program, const std::vector<std::string>& args,
                    const std::filesystem::path& log, const std::vector<std::string>& extra_env) {
  const auto replaced = [&](const std::string& v) {
    for (const auto& x : extra_env) {
      const auto eq = x.find('=');
      // Comparing up to and including the '=' makes PATH=/x replace PATH but not PATHS.
      if (eq != std::string::npos && v.compare(0, eq + 1, x, 0, eq + 1) == 0) return true;
    }
    return false;
  };
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string v(*e);
    if (v.find("_proxy=") != std::string::npos || v.find("_PROXY=") != std::string::npos) continue;
    if (replaced(v)) continue;
    env_text.push_back(v);
  }
  env_text.insert(env_text.end(), extra_env.begin(), extra_env.end());
  for (const char* k : {"http_proxy", "https_proxy", "HTTPS_PROXY", "ALL_PROXY"}) {
    env_text.push_back(std::string(k) + "=http://127.0.0.1:9");
  }
  // These pointers aim into env_text's strings, so they are taken only once it has stopped
  // growing.
  std::vector<char*> env;
  for (auto& v : env_text) env.push_back(v.data());
  env.push_back(nullptr);
  std::vector<std::string> argv_text{program};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Appending lets several launches share one log.
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = 0;
  // posix_spawn does not search PATH, and returns its error number directly.
  const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

ProgramReaper::~ProgramReaper() {
  // A pid of 0 would make kill signal the test's own process group, and -1 every process it may
  // signal.
  if (pid > 0) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
}

void write_fake_deno(const std::filesystem::path& path) {
  write_text(path,
             "#!/bin/sh\n"
             "if [ \"$1\" = \"--version\" ]; then echo 'deno 2.1.4 (stable, release, x86_64-unknown-linux-gnu)'; "
             "exit 0; fi\nexit 1\n");
}

}  // namespace lk::test
