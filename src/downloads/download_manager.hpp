// Start, queue, cancel and list downloads. A start turns into a record, a
// reserved output name and a background task that waits for a download slot
// (or a cancel), runs yt-dlp, and ends with exactly one final event:
// download_complete, download_skipped, download_error or download_cancelled.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "app/app_context.hpp"
#include "core/async_sync.hpp"
#include "core/result.hpp"
#include "downloads/download_entry.hpp"
#include "ytdlp/download_runner.hpp"

namespace lk {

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

// The file name (without extension) of a download whose title cleans to
// nothing and whose link has no video id: "download-" and 12 hex digits of
// the id's SHA-256.
std::string fallback_stem(std::string_view id);

inline constexpr std::string_view kNoDownloadFolder = "No download folder was given";

// The real services: the tool store's yt-dlp, its information query, its runner.
std::shared_ptr<const DownloadServices> standard_download_services(YtdlpLookup lookup);

boost::asio::awaitable<Result<std::string>> start_download(AppContext& ctx, StartRequest request,
                                                           std::shared_ptr<const DownloadServices> services);
boost::asio::awaitable<Result<void>> cancel_download(AppContext& ctx, std::string id);

// Runs a paused, failed or cancelled download again with its stored request
// and its output name, so yt-dlp continues the partial file it left.
// Errors: "No download with id " + id, "Download " + id + " is already
// running", "Download " + id + " has already finished".
boost::asio::awaitable<Result<void>> resume_download(AppContext& ctx, std::string id,
                                                     std::shared_ptr<const DownloadServices> services);

// Forgets a download that is not running; with `delete_files`, also deletes
// the partial files it left in yt-dlp's work folder (never a finished file).
// Errors: "No download with id " + id, "Download " + id + " is running;
// cancel it first".
boost::asio::awaitable<Result<void>> remove_download(AppContext& ctx, std::string id, bool delete_files);
// Every download, oldest first.
boost::asio::awaitable<ojson> get_downloads(AppContext& ctx);

// The file of a completed download; nothing for an unknown id or a download
// that has not completed (or completed without a file).
struct CompletedFile {
  std::filesystem::path path;
};
boost::asio::awaitable<std::optional<CompletedFile>> completed_download_file(AppContext& ctx, std::string id);

// For shutdown, before the runtime stops: refuses new downloads, stops every
// queued and running one (their yt-dlp killed, their records left "paused"
// with their progress, no final event) and waits until each task has ended
// and released what it held, or `limit` passed. True when all ended. Called
// from outside the runtime's threads.
bool stop_downloads(AppContext& ctx, std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace lk
