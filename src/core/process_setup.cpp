#include "core/process_setup.hpp"

#include <signal.h>


extern char** environ;

namespace lk {

namespace bp = boost::process::v2;

namespace {

// Runs in the forked child before exec: undo what the parent changed for
// itself (blocked stop signals, ignored SIGPIPE).
struct ResetSignals {
  template <class Launcher>
  boost::system::error_code on_exec_setup(Launcher&, const std::filesystem::path&, const char* const*) {
    sigset_t none;
    sigemptyset(&none);
    ::pthread_sigmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    return {};
  }
};

// Hands the child its own environment block.
struct Environment {
  std::vector<std::string> entries;
  std::vector<const char*> pointers;

  explicit Environment(std::vector<std::string> e) : entries(std::move(e)) {
    for (const auto& s : entries) pointers.push_back(s.c_str());
    pointers.push_back(nullptr);
  }
  template <class Launcher>
  boost::system::error_code on_setup(Launcher& launcher, const std::filesystem::path&, const char* const*) {
    launcher.env = pointers.data();
    return {};
  }
};

}  // namespace

bp::process make_child_process(boost::asio::any_io_executor ex, const std::filesystem::path& program,
                               const std::vector<std::string>& args, boost::asio::readable_pipe& out,
                               boost::asio::readable_pipe& err, const ProcessOptions& options) {
  bp::process_stdio stdio{nullptr, out, err};
  ResetSignals reset;
  if (options.extra_env.empty()) {
    if (options.working_dir) {
      return bp::process(ex, program, args, stdio, bp::process_start_dir(*options.working_dir), reset);
    }
    return bp::process(ex, program, args, stdio, reset);
  }
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) env.emplace_back(*e);
  for (const auto& extra : options.extra_env) {
    auto eq = extra.find('=');
    const std::string name = extra.substr(0, eq);
    std::erase_if(env, [&](const std::string& v) { return v.compare(0, name.size() + 1, name + "=") == 0; });
    env.push_back(extra);
  }
  Environment penv(std::move(env));
  if (options.working_dir) {
    return bp::process(ex, program, args, stdio, bp::process_start_dir(*options.working_dir), penv, reset);
  }
  return bp::process(ex, program, args, stdio, penv, reset);
}

}  // namespace lk
