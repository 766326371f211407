// One download run of yt-dlp: build its command line, start it, turn its
// output into progress reports while it runs, stop it on cancel, and end
// with the path of the finished file or one error text.
//
//   auto cancel = lk::AsyncEvent::create();
//   auto result = co_await lk::run_download(request, [&](const lk::ProgressUpdate& u) { ... }, cancel);
//   if (result && result->cancelled) { ... }
//
// Reports are delivered on the calling task, in line order, one per
// progress or stage line, as they arrive. Every line yt-dlp writes to its
// standard error is echoed to ours behind "[yt-dlp] "; the last 30 are kept
// for the failure text. Setting `cancel` while the output is being read
// stops yt-dlp and everything it started (its process group gets SIGTERM,
// then SIGKILL after a short grace), reaps it and ends the run with an
// outcome marked `cancelled`; once the output has ended the run finishes
// normally whatever `cancel` does.
// On every way out (success, failure, cancel, a read error, the awaiting
// task itself being cancelled) the process has been killed or has ended and
// is reaped, and what is left of its group is killed: neither yt-dlp nor
// anything it started outlives its run.
//
// Error texts, in the order they can arise:
//   "Output path has no parent directory: " / "Output path has no filename: "
//   + the template; "Could not create yt-dlp temp dir " + folder;
//   FFMPEG_REQUIRED_ERROR (a video download without ffmpeg);
//   "Failed to spawn yt-dlp process";
//   a read error's text (including "stream did not contain valid UTF-8");
//   "yt-dlp failed (exit N). Last stderr:\n..." or
//   "yt-dlp failed (killed by signal). Last stderr:\n..." (the lines joined
//   with "\n", or "(no stderr output)").
// Every error carries its kind (Error::kind, a name of failure_name),
// decided here once from yt-dlp's lines or the system's error number.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/async_sync.hpp"
#include "core/result.hpp"
#include "ytdlp/download_command.hpp"
#include "ytdlp/invocation.hpp"
#include "ytdlp/progress.hpp"

namespace lk {

struct DownloadOutcome {
  // The final file: the last path yt-dlp printed, or the request's output
  // template itself (with its ".%(ext)s") when it printed none.
  std::string path;
  bool skipped = false;    // yt-dlp reported the file as already downloaded
  bool cancelled = false;  // the cancel signal ended the run (no file then)
  // A download split into chapters: `path` is their folder, these the
  // files in it, in order.
  std::vector<std::string> tracks;
};
inline constexpr std::string_view SPAWN_ERROR = "Failed to spawn yt-dlp process";
inline constexpr std::string_view INVALID_UTF8_ERROR = "stream did not contain valid UTF-8";
inline constexpr std::size_t STDERR_TAIL_LINES = 30;

using ProgressSink = std::function<void(const ProgressUpdate&)>;

// Runs `request.ytdlp_path`. deno and ffmpeg are looked up beside it (and in
// the system folders) through `helpers.deno` / `helpers.ffmpeg`; its `ytdlp`
// member is not used. A null `cancel` never fires.
boost::asio::awaitable<Result<DownloadOutcome>> run_download(DownloadRequest request, ProgressSink on_progress,
                                                             std::shared_ptr<AsyncEvent> cancel,
                                                             YtdlpLookup helpers);

// The failure text of an unsuccessful exit.
std::string ytdlp_exit_error(const std::string& status, const std::vector<std::string>& stderr_tail);

}  // namespace lk
