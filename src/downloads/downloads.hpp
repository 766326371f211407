// The downloads: one object owns the download table, the cancel signals of
// queued and running downloads, the download slots, the index of finished
// downloads, the tasks, the stored list ("downloads.json") and the sink its
// events leave through. Every command about downloads is one of its methods.
//
// A start turns into a record, a reserved output name and a background task
// that waits for a download slot (or a cancel), then says download_started
// (the record turns "downloading"), runs yt-dlp, and ends with exactly one
// final event: download_complete, download_skipped, download_error or
// download_cancelled. A failure that a newer yt-dlp may cure gets one more
// run after yt-dlp was brought up to date (a second download_started, with
// its recovery).
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include "core/async_sync.hpp"
#include "core/events.hpp"
#include "core/json_util.hpp"
#include "core/result.hpp"
#include "core/runtime.hpp"
#include "downloads/download_entry.hpp"
#include "downloads/download_index.hpp"
#include "downloads/download_store.hpp"
#include "downloads/download_tasks.hpp"
#include "tools/refresh_outcome.hpp"
#include "ytdlp/download_runner.hpp"

namespace lk {

// The outside pieces a download needs; the application wires the real ones,
// tests may substitute their own.
struct DownloadServices {
  std::function<std::string()> resolve_ytdlp;
  // The video's title by the yt-dlp information query, or its error text.
  std::function<boost::asio::awaitable<Result<std::string>>(std::string url)> fetch_title;
  // One yt-dlp run; its outcome says whether the cancel signal ended it.
  std::function<boost::asio::awaitable<Result<DownloadOutcome>>(DownloadRequest, ProgressSink,
                                                          std::shared_ptr<AsyncEvent> cancel)>
      run;
  // After a failure a newer yt-dlp may cure: bring yt-dlp up to date (see
  // YtdlpRefresher) for a run that started then. None: never.
  std::function<boost::asio::awaitable<RefreshOutcome>(std::chrono::steady_clock::time_point run_started)>
      refresh_ytdlp;
  // The ffmpeg that goes with a yt-dlp, for the chapters' tags. None: the one on PATH.
  std::function<std::optional<std::filesystem::path>(const std::string& ytdlp)> ffmpeg;
};

// The real services: the tool store's yt-dlp, its information query, its
// runner; `pool` takes the lookups that may block.
std::shared_ptr<const DownloadServices> standard_download_services(YtdlpLookup lookup, boost::asio::thread_pool& pool);

// "mp3"/"m4a"/"mkv"/"opus"/"webm" (any case) keep their name, anything else "mp4".
std::string output_extension(std::string_view format);

// The file name (without extension) of a download whose title cleans to
// nothing and whose link has no video id: "download-" and 12 hex digits of
// the id's SHA-256.
std::string fallback_stem(std::string_view id);

inline constexpr std::string_view kNoDownloadFolder = "No download folder was given";

// The partial files a download left in yt-dlp's work folder.
std::vector<std::filesystem::path> leftover_files(const std::string& output_path, const std::string& stem,
                                                  std::string_view ext);

// The stored downloads as the table starts: "pending" and "downloading" ones
// become "paused" with their progress; the output names of those that can
// still run are reserved again; yt-dlp processes left by a previous session
// are stopped first, unless another process holds the list.
DownloadTable restore_downloads(DownloadStore& store, DownloadIndex& index);

class Downloads : public std::enable_shared_from_this<Downloads> {
 public:
  struct Config {
    std::optional<std::filesystem::path> index_file;  // "download-index.json"; none: kept in memory
    std::optional<std::filesystem::path> list_file;   // "downloads.json"; none: kept in memory
    DownloadStore::Timing list_timing{};
    std::size_t slots = 3;                            // downloads at once
    // A server's downloads folder: every download goes there or below, and
    // downloads elsewhere are as if they did not exist.
    std::optional<std::filesystem::path> confined_to;
  };

  // Loads the index, takes the stored list for this process (see
  // DownloadStore::claim) and restores it.
  static std::shared_ptr<Downloads> create(Runtime& runtime, std::shared_ptr<EventSink> events,
                                           std::shared_ptr<const DownloadServices> services, Config config);

  // Records the download and queues it (or finds it already present): the
  // id, or an error text ("Failed to get video info: " + the query's error
  // when no title was given and it cannot be found; kNoDownloadFolder;
  // kOutsideServedFolder; "Larkspur is closing").
  boost::asio::awaitable<Result<std::string>> start(StartRequest request);
  // Many starts in one step, answered in their order as start() answers
  // each; the list is written once for all of them.
  boost::asio::awaitable<std::vector<Result<std::string>>> start_many(std::vector<StartRequest> requests);
  // Error: "No active download with id " + id.
  boost::asio::awaitable<Result<void>> cancel(std::string id);
  // Runs a paused, failed or cancelled download again with its stored
  // request and its output name, so yt-dlp continues the partial file it
  // left. Errors: "No download with id " + id, "Download " + id + " is
  // already running", "Download " + id + " has already finished".
  boost::asio::awaitable<Result<void>> resume(std::string id);
  // Forgets a download that is not running; with `delete_files`, also
  // deletes the partial files it left in yt-dlp's work folder (never a
  // finished file). Errors: "No download with id " + id, "Download " + id +
  // " is running; cancel it first".
  boost::asio::awaitable<Result<void>> remove(std::string id, bool delete_files);
  // Every download, oldest first.
  boost::asio::awaitable<ojson> list();

  // The file of a completed download; nothing for an unknown id or a
  // download that has not completed (or completed without a file).
  boost::asio::awaitable<std::optional<std::filesystem::path>> completed_file(std::string id);

  // More slots start waiting downloads now; fewer let running ones finish
  // and hold the rest.
  void set_slot_limit(std::size_t slots);

  // For shutdown, before the runtime stops: refuses new downloads, stops
  // every queued and running one (their yt-dlp killed, their records left
  // "paused" with their progress, no final event), waits until each task
  // has ended and released what it held, or `limit` passed, and writes the
  // list once more. True when all ended. Called from outside the runtime's
  // threads.
  bool stop(std::chrono::milliseconds limit = std::chrono::seconds(10));

  // Whether this process holds the stored list (see DownloadStore::claim).
  bool owns_list() const { return store_->owned(); }
  // For diagnostics, tests and benchmarks: the slot limit, the finished
  // downloads the index knows, the tasks not yet ended, the runs whose
  // progress reports are not all applied to (or dropped from) their record.
  std::size_t slot_limit() const { return slots_->limit(); }
  std::size_t indexed() const { return index_->size(); }
  std::size_t live_tasks() const { return tasks_->live(); }
  std::size_t progress_in_flight() const { return *progress_draining_; }
  const DownloadStore& store() const { return *store_; }

  struct Job;

 private:
  Downloads(Runtime& runtime, std::shared_ptr<EventSink> events, std::shared_ptr<const DownloadServices> services,
            Config config);

  using Senders = std::unordered_map<std::string, std::shared_ptr<AsyncEvent>>;

  bool visible(const DownloadEntry& entry) const;
  Result<void> settle_folder(StartRequest& request) const;
  void rewrite_playlist_file(const std::string& folder, bool newest_first) const;
  void persist(bool progress_only = false);
  Result<void> launch(DownloadTable& entries, const std::string& id, Senders& senders);
  static boost::asio::awaitable<void> run_job(std::shared_ptr<Downloads> self, Job job);
  static boost::asio::awaitable<void> mark_child(std::shared_ptr<Downloads> self, std::string id,
                                                 std::uint64_t run, ChildMark mark);
  boost::asio::awaitable<void> mark_started(std::string id, std::uint64_t run, std::optional<std::string> recovery);
  boost::asio::awaitable<void> drop_own_sender(const std::string& id, const std::shared_ptr<AsyncEvent>& own);

  Runtime& runtime_;
  std::shared_ptr<EventSink> events_;
  std::shared_ptr<const DownloadServices> services_;
  std::optional<std::filesystem::path> confined_to_;
  std::shared_ptr<DownloadIndex> index_;
  std::shared_ptr<DownloadStore> store_;
  std::shared_ptr<AsyncGuarded<DownloadTable>> table_;
  // download id -> the cancel signal of its queued or running download.
  std::shared_ptr<AsyncGuarded<Senders>> senders_;
  std::shared_ptr<FifoSemaphore> slots_;
  // Every download task from its start to its end.
  std::shared_ptr<DownloadTasks> tasks_;
  std::shared_ptr<std::atomic<std::size_t>> progress_draining_ = std::make_shared<std::atomic<std::size_t>>(0);
};

}  // namespace lk
