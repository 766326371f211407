// Start, queue, cancel and list downloads. A start turns into a record, a
// reserved output name and a background task that waits for a download slot
// (or a cancel), runs yt-dlp, and ends with exactly one final event:
// download_complete, download_skipped, download_error or download_cancelled.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "app/app_context.hpp"
#include "core/async_sync.hpp"
#include "core/result.hpp"
#include "ytdlp/download_command.hpp"
#include "ytdlp/progress.hpp"

namespace lk {

// What start_download was asked for.
struct StartRequest {
  std::string id;
  std::string url;
  std::string format;
  std::string quality;
  std::string output_path;
  std::optional<std::string> title;
  bool embed_thumbnail = false;
  std::string audio_quality = "320cbr";
  bool embed_metadata = true;
};

// How a run ended when it did not fail: the final file, and whether yt-dlp
// found it already there.
struct RunResult {
  std::string path;
  bool skipped = false;
};

using ProgressSink = std::function<void(const ProgressUpdate&)>;

// The outside pieces a download needs; the application wires the real ones,
// tests may substitute their own.
struct DownloadServices {
  std::function<std::string()> resolve_ytdlp;
  // The video's title by the yt-dlp information query, or its error text.
  std::function<boost::asio::awaitable<Result<std::string>>(std::string url)> fetch_title;
  // One yt-dlp run; the error text "Cancelled" when the cancel signal ended it.
  std::function<boost::asio::awaitable<Result<RunResult>>(DownloadRequest, ProgressSink,
                                                          std::shared_ptr<AsyncEvent> cancel)>
      run;
};

// "mp3"/"m4a"/"mkv"/"opus"/"webm" (any case) keep their name, anything else "mp4".
std::string output_extension(std::string_view format);

boost::asio::awaitable<Result<std::string>> start_download(AppContext& ctx, StartRequest request,
                                                           std::shared_ptr<const DownloadServices> services);
boost::asio::awaitable<Result<void>> cancel_download(AppContext& ctx, std::string id);
boost::asio::awaitable<ojson> get_downloads(AppContext& ctx);

}  // namespace lk
