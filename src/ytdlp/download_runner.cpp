#include "ytdlp/download_runner.hpp"

#include <signal.h>
#include <sys/wait.h>

#include <deque>
#include <mutex>
#include <optional>
#include <variant>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/readable_pipe.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/boost_process.hpp"
#include "core/log.hpp"
#include "core/paths.hpp"
#include "core/proxy_text.hpp"
#include "core/process.hpp"
#include "core/process_setup.hpp"
#include "core/utf8.hpp"
#include "ytdlp/failure.hpp"
#include "ytdlp/line_reader.hpp"

namespace lk {

namespace asio = boost::asio;
namespace bp = boost::process::v2;
using namespace asio::experimental::awaitable_operators;

namespace {

// The last lines of standard error, shared by the reader and the run.
class StderrTail {
 public:
  void push(std::string line) {
    std::lock_guard lock(m_);
    if (lines_.size() == STDERR_TAIL_LINES) lines_.pop_front();
    lines_.push_back(std::move(line));
  }
  std::vector<std::string> copy() const {
    std::lock_guard lock(m_);
    return {lines_.begin(), lines_.end()};
  }

 private:
  mutable std::mutex m_;
  std::deque<std::string> lines_;
};

// Each line is logged and kept with the proxy's password masked.
asio::awaitable<void> read_stderr(asio::readable_pipe& pipe, StderrTail& tail, std::optional<std::string> proxy) {
  LineReader reader(pipe);
  for (;;) {
    auto line = co_await reader.next_line();
    if (!line || !*line) break;
    // Decoded leniently: a stray byte must not stop the reader, or a full
    // pipe would stall yt-dlp.
    std::string text = without_proxy_secret(lossy_utf8(**line), proxy);
    log_line(log_prefix::ytdlp, text);
    tail.push(std::move(text));
  }
  // After a read error (an over-long line) keep draining until the end so
  // yt-dlp never blocks on a full pipe.
  char sink[LineReader::kReadSize];
  for (;;) {
    auto [ec, n] = co_await pipe.async_read_some(asio::buffer(sink), asio::as_tuple(asio::use_awaitable));
    if (ec) break;
  }
}

// How the reading of standard output ended.
struct Ended {
  std::optional<std::string> error;  // a read error; none when the output ended normally
  std::string status;                // "exit N" / "killed by signal" (normal end only)
  bool success = false;
  bool cancelled = false;            // the cancel signal stopped it
};

std::string status_text(int native) {
  if (WIFSIGNALED(native)) return "killed by signal";
  if (WIFEXITED(native)) return "exit " + std::to_string(WEXITSTATUS(native));
  return "exit " + std::to_string(native);
}

asio::awaitable<Result<DownloadOutcome>> run_on_strand(DownloadRequest req, ProgressSink on_progress,
                                                       std::shared_ptr<AsyncEvent> cancel, YtdlpLookup helpers) {
  const auto deno = helpers.deno ? helpers.deno(req.ytdlp_path) : std::nullopt;
  const auto ffmpeg = helpers.ffmpeg ? helpers.ffmpeg(req.ytdlp_path) : std::nullopt;
  const YtdlpExtras extras = helpers.extras ? helpers.extras() : YtdlpExtras{};
  auto command = build_download_args(req, deno, ffmpeg, extras);
  if (!command) {
    const Error& e = command.error();
    const FailureKind kind = e.os_code() != 0 ? failure_of_os_error(e.os_code()) : classify_failure(e.message());
    co_return e.of_kind(std::string(failure_name(kind)));
  }
  ProcessOptions spawn_options;
  spawn_options.working_dir = command->working_dir;

  std::filesystem::path program = req.ytdlp_path;
  if (req.ytdlp_path.find('/') == std::string::npos) {
    auto found = find_in_path(req.ytdlp_path);
    if (!found) co_return make_error(std::string(SPAWN_ERROR));
    program = *found;
  }

  auto ex = co_await asio::this_coro::executor;
  asio::readable_pipe out_pipe(ex), err_pipe(ex);
  std::optional<bp::process> proc;
  try {
    proc.emplace(make_child_process(ex, program, command->args, &out_pipe, &err_pipe, spawn_options));
  } catch (const boost::system::system_error& e) {
    log_line(log_prefix::ytdlp, std::string(SPAWN_ERROR) + ": " + e.what());
    co_return make_error(std::string(SPAWN_ERROR));
  }
  // From here on, leaving this frame by any road (including an exception or
  // the task being dropped) kills the child's whole group and reaps the
  // child: the registration kills the group when it goes, then bp::process
  // reaps the child when destroyed while it still runs.
  ChildRegistration registration(proc->id());
  if (req.on_spawn) req.on_spawn(proc->id());
  StderrTail tail;
  DownloadLineState state;
  if (!cancel) cancel = AsyncEvent::create();

  auto stop = [&]() -> asio::awaitable<void> {
    // yt-dlp and whatever it started (ffmpeg): TERM, a short grace, KILL.
    co_await stop_child_group(*proc);
    // Something that left the group may still hold standard error open;
    // stop listening rather than wait for it.
    boost::system::error_code cec;
    err_pipe.close(cec);
  };

  auto read_stdout = [&]() -> asio::awaitable<Ended> {
    const ProgressPattern pattern;  // compiled once per run
    LineReader reader(out_pipe);
    for (;;) {
      auto next = co_await (reader.next_line() || cancel->wait());
      if (next.index() == 1) {
        co_await stop();
        Ended cancelled;
        cancelled.cancelled = true;
        co_return cancelled;
      }
      auto& line = std::get<0>(next);
      if (!line) {
        co_await stop();
        co_return Ended{line.error().message()};
      }
      if (!*line) break;
      if (!is_utf8_line(**line)) {
        co_await stop();
        co_return Ended{std::string(INVALID_UTF8_ERROR)};
      }
      if (auto update = parse_download_line(**line, pattern, state); update && on_progress) on_progress(*update);
    }
    // End of output: from now on a cancel no longer matters.
    auto [wec, code] = co_await proc->async_wait(asio::as_tuple(asio::use_awaitable));
    (void)code;
    // Anything yt-dlp left running would hold standard error open.
    kill_child_group(proc->id());
    if (wec) co_return Ended{wec.message()};
    const int native = proc->native_exit_code();
    co_return Ended{std::nullopt, status_text(native), WIFEXITED(native) && WEXITSTATUS(native) == 0};
  };

  // Standard output is read here, standard error alongside; both finish
  // before the result is made.
  Ended ended = co_await (read_stdout() && read_stderr(err_pipe, tail, extras.proxy));

  if (ended.cancelled) {
    DownloadOutcome stopped;
    stopped.cancelled = true;
    co_return stopped;
  }
  if (ended.error) co_return Error(*ended.error).of_kind(std::string(failure_name(FailureKind::Other)));
  if (!ended.success) {
    const auto lines = tail.copy();
    co_return Error(ytdlp_exit_error(ended.status, lines)).of_kind(std::string(failure_name(classify_failure(lines))));
  }
  // yt-dlp names files relative to the folder it ran in.
  std::string path = state.last_path.value_or(req.output_template);
  if (command->working_dir && !path.empty() && path.front() != '/') path = path_text(*command->working_dir / path);
  co_return DownloadOutcome{std::move(path), state.skipped};
}

}  // namespace

std::string ytdlp_exit_error(const std::string& status, const std::vector<std::string>& stderr_tail) {
  std::string text = "yt-dlp failed (" + status + "). Last stderr:\n";
  if (stderr_tail.empty()) return text + "(no stderr output)";
  for (std::size_t i = 0; i < stderr_tail.size(); ++i) {
    if (i > 0) text += "\n";
    text += stderr_tail[i];
  }
  return text;
}

asio::awaitable<Result<DownloadOutcome>> run_download(DownloadRequest request, ProgressSink on_progress,
                                                      std::shared_ptr<AsyncEvent> cancel, YtdlpLookup helpers) {
  // The run's parts (output reader, error reader, cancel watch) share the
  // pipes and the process, so they take turns on one strand.
  auto ex = co_await asio::this_coro::executor;
  auto body = [](DownloadRequest req, ProgressSink sink, std::shared_ptr<AsyncEvent> cancel,
                 YtdlpLookup helpers) -> asio::awaitable<std::optional<Result<DownloadOutcome>>> {
    co_return co_await run_on_strand(std::move(req), std::move(sink), std::move(cancel), std::move(helpers));
  };
  // (Named rather than temporaries inside the co_await: g++ 12 gets the
  // lifetime of such temporaries wrong.)
  auto strand = asio::make_strand(ex);
  auto work = body(std::move(request), std::move(on_progress), std::move(cancel), std::move(helpers));
  auto result = co_await asio::co_spawn(strand, std::move(work), asio::use_awaitable);
  co_return std::move(*result);
}

}  // namespace lk
