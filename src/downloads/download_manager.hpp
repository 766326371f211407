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
#include "ytdlp/download_runner.hpp"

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

// The outside pieces a download needs; the application wires the real ones,
// tests may substitute their own.
struct DownloadServices {
  std::function<std::string()> resolve_ytdlp;
  // The video's title by the yt-dlp information query, or its error text.
  std::function<boost::asio::awaitable<Result<std::string>>(std::string url)> fetch_title;
  // One yt-dlp run; the error text "Cancelled" when the cancel signal ended it.
  std::function<boost::asio::awaitable<Result<DownloadOutcome>>(DownloadRequest, ProgressSink,
                                                          std::shared_ptr<AsyncEvent> cancel)>
      run;
};

// "mp3"/"m4a"/"mkv"/"opus"/"webm" (any case) keep their name, anything else "mp4".
std::string output_extension(std::string_view format);

// The real services: the tool store's yt-dlp, its information query, its runner.
std::shared_ptr<const DownloadServices> standard_download_services(YtdlpLookup lookup = YtdlpLookup::standard());

boost::asio::awaitable<Result<std::string>> start_download(AppContext& ctx, StartRequest request,
                                                           std::shared_ptr<const DownloadServices> services);
boost::asio::awaitable<Result<void>> cancel_download(AppContext& ctx, std::string id);
boost::asio::awaitable<ojson> get_downloads(AppContext& ctx);

}  // namespace lk
