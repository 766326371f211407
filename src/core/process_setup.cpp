#include "core/process_setup.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

extern char** environ;

namespace lk {

namespace asio = boost::asio;
namespace bp = boost::process::v2;

// Children are started with posix_spawn and then attached to a process
// handle. Boost.Process's own launcher forks and calls notify_fork on the
// runtime's io_context from whatever thread starts the child, which races
// with the other runtime threads: under load the forked copy of this program
// could throw in the child and go on running this program's code. posix_spawn
// runs nothing of ours in the child.
//
// Each child leads a new process group, so that a stop reaches everything
// it started, and a terminal's Ctrl-C reaches this program alone.
bp::process make_child_process(boost::asio::any_io_executor ex, const std::filesystem::path& program,
                               const std::vector<std::string>& args, boost::asio::readable_pipe* out,
                               boost::asio::readable_pipe* err, const ProcessOptions& options) {
  auto fail = [](int code) { throw boost::system::system_error(code, boost::system::system_category()); };

  int out_fds[2] = {-1, -1}, err_fds[2] = {-1, -1};
  if (out != nullptr && ::pipe2(out_fds, O_CLOEXEC) != 0) fail(errno);
  if (err != nullptr && ::pipe2(err_fds, O_CLOEXEC) != 0) {
    int e = errno;
    for (int fd : out_fds)
      if (fd >= 0) ::close(fd);
    fail(e);
  }
  auto close_all = [&] {
    for (int fd : {out_fds[0], out_fds[1], err_fds[0], err_fds[1]})
      if (fd >= 0) ::close(fd);
  };

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (out != nullptr) posix_spawn_file_actions_adddup2(&actions, out_fds[1], STDOUT_FILENO);
  if (err != nullptr) posix_spawn_file_actions_adddup2(&actions, err_fds[1], STDERR_FILENO);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);  // nothing else of ours leaks into the child
  if (options.working_dir) posix_spawn_file_actions_addchdir_np(&actions, options.working_dir->c_str());

  // The child starts with no blocked signals and default dispositions for the
  // ones this program changes for itself.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int s : {SIGPIPE, SIGINT, SIGTERM, SIGCHLD, SIGHUP}) sigaddset(&defaults, s);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

  std::vector<std::string> argv_store;
  argv_store.reserve(args.size() + 1);
  argv_store.push_back(program.string());
  argv_store.insert(argv_store.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_store) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::vector<std::string> env_store;
  std::vector<char*> envp;
  char** env = environ;
  if (!options.extra_env.empty()) {
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) env_store.emplace_back(*e);
    for (const auto& extra : options.extra_env) {
      const std::string name = extra.substr(0, extra.find('='));
      std::erase_if(env_store, [&](const std::string& v) { return v.compare(0, name.size() + 1, name + "=") == 0; });
      env_store.push_back(extra);
    }
    for (auto& e : env_store) envp.push_back(e.data());
    envp.push_back(nullptr);
    env = envp.data();
  }

  pid_t pid = -1;
  const bool bare = program.string().find('/') == std::string::npos;
  int rc = bare ? ::posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), env)
                : ::posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), env);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    close_all();
    fail(rc);
  }
  if (out != nullptr) {
    ::close(out_fds[1]);
    out->assign(out_fds[0]);
  }
  if (err != nullptr) {
    ::close(err_fds[1]);
    err->assign(err_fds[0]);
  }
  return bp::process(ex, pid);
}

asio::awaitable<void> stop_child_group(bp::process& child, std::chrono::milliseconds grace) {
  const pid_t pid = child.id();
  // Until it is reaped the child's pid (and so its group id) cannot be
  // taken by another process.
  ::kill(-pid, SIGTERM);
  asio::steady_timer tick(co_await asio::this_coro::executor);
  const auto deadline = std::chrono::steady_clock::now() + grace;
  while (!child_has_ended(pid) && std::chrono::steady_clock::now() < deadline) {
    tick.expires_after(std::chrono::milliseconds(5));
    co_await tick.async_wait(asio::as_tuple(asio::use_awaitable));
  }
  kill_child_group(pid);
  auto [ec, code] = co_await child.async_wait(asio::as_tuple(asio::use_awaitable));
  (void)ec;
  (void)code;
}

}  // namespace lk
