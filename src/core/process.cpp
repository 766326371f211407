/*
 * Runs a child program and gathers its output, and looks programs up by name. run_process() starts
 * the child through make_child_process(), reads both pipes to their end, then reaps the child and
 * decodes its status; a time limit races against that whole sequence and stops the child's group
 * when it wins. find_in_path() stands apart and touches only the file system and PATH.
 */
#include "core/process.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/readable_pipe.hpp>
#include "core/boost_process.hpp"
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/child_registry.hpp"
#include "core/process_setup.hpp"

namespace lk {

namespace asio = boost::asio;
namespace bp = boost::process::v2;
using namespace asio::experimental::awaitable_operators;

namespace {

asio::awaitable<void> read_all(asio::readable_pipe& pipe, std::string& into) {
  char buf[16384];
  for (;;) {
    auto [ec, n] = co_await pipe.async_read_some(asio::buffer(buf), asio::as_tuple(asio::use_awaitable));
    // Appended before the error is looked at, so bytes delivered with it are kept. End of file
    // arrives as an error too and is the normal way out.
    into.append(buf, n);
    if (ec) co_return;
  }
}

}  // namespace

asio::awaitable<Result<ProcessOutput>> run_process(std::filesystem::path program, std::vector<std::string> args,
                                                   ProcessOptions options) {
  auto ex = co_await asio::this_coro::executor;
  asio::readable_pipe out_pipe(ex), err_pipe(ex);
  boost::system::error_code ec;
  std::optional<bp::process> proc;
  try {
    proc.emplace(make_child_process(ex, program, args, &out_pipe, &err_pipe, options));
  } catch (const boost::system::system_error& e) {
    co_return Error(e.code().message(), e.code().category() == boost::system::system_category() ? e.code().value() : 0);
  }
  ChildRegistration registration(proc->id());

  ProcessOutput result;
  auto collect = [&]() -> asio::awaitable<void> {
    // Both pipes are drained at once: if one were read first, a child filling the other would
    // block, and neither would end.
    co_await (read_all(out_pipe, result.out) && read_all(err_pipe, result.err));
    auto [wec, code] = co_await proc->async_wait(asio::as_tuple(asio::use_awaitable));
    (void)wec;
  };

  if (options.timeout) {
    asio::steady_timer timer(ex, *options.timeout);
    // The first to finish cancels the other; index 0 is collect(), index 1 the timer. Output read
    // before the limit stays in result.
    auto winner = co_await (collect() || timer.async_wait(asio::use_awaitable));
    if (winner.index() == 1) {
      result.timed_out = true;
      co_await stop_child_group(*proc);
    }
  } else {
    co_await collect();
  }
  if (!result.timed_out) {
    // This is the raw wait status, which the macros take apart: on Linux an exit code of 3 arrives
    // as 768. After a timeout it is not read, and exit_code stays -1.
    const int status = proc->native_exit_code();
    if (WIFSIGNALED(status)) {
      result.signaled = true;
      result.signal = WTERMSIG(status);
    } else if (WIFEXITED(status)) {
      result.exit_code = WEXITSTATUS(status);
    }
  }
  co_return result;
}

std::optional<std::filesystem::path> find_in_path(std::string_view name, const std::optional<std::string>& search_path) {
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string_view::npos) {
    std::filesystem::path p{std::string(name)};
    if (::access(p.c_str(), X_OK) == 0) return p;
    return std::nullopt;
  }
  const char* path = std::getenv("PATH");
  std::string_view dirs = search_path ? std::string_view(*search_path)
                          : path != nullptr ? std::string_view(path)
                                            : std::string_view("/usr/local/bin:/usr/bin:/bin");
  if (dirs.empty()) return std::nullopt;
  while (true) {
    auto colon = dirs.find(':');
    std::string_view dir = dirs.substr(0, colon);
    // An empty element means the current folder: "/a::/b" tries /a, then ".", then /b.
    std::filesystem::path candidate = std::filesystem::path(std::string(dir.empty() ? "." : dir)) / std::string(name);
    std::error_code fec;
    // access() alone would also accept a folder, whose execute bit means that it can be searched.
    if (std::filesystem::is_regular_file(candidate, fec) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    if (colon == std::string_view::npos) break;
    dirs = dirs.substr(colon + 1);
  }
  return std::nullopt;
}

}  // namespace lk
