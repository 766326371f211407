// "downloads.json": every download the manager knows, with what it needs to
// run again, so the queue survives quitting, a crash or a power cut.
//
// The file is written whole through a temporary file, fsync and a rename, so
// it is always either the previous or the next version. Writes are
// coalesced: a change asks for a write, and the writer waits until some time
// has passed since the previous one (longer when only progress moved), then
// writes the table as it is by then. Finished downloads (completed, skipped,
// cancelled) are stored up to the newest 200; failed and unfinished ones
// always.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include "core/async_sync.hpp"
#include "core/json_util.hpp"
#include "core/result.hpp"
#include "downloads/download_entry.hpp"

namespace lk {

namespace fs = std::filesystem;

inline constexpr std::size_t kStoredFinishedDownloads = 200;

// The file's text for `entries` (the stored selection, oldest first).
std::string serialize_downloads(const DownloadTable& entries);

// The entries of a stored file, without reservations. Fails with a reason
// when the text is not a stored download list; entries that are not valid
// are left out and counted in `dropped`.
Result<std::vector<DownloadEntry>> parse_downloads(std::string_view text, std::size_t* dropped = nullptr);

class DownloadStore : public std::enable_shared_from_this<DownloadStore> {
 public:
  struct Timing {
    std::chrono::milliseconds spacing{250};          // least time between two writes
    std::chrono::milliseconds progress_delay{1000};  // a change of progress only waits this long
  };

  // Nothing: a store that never writes.
  static std::shared_ptr<DownloadStore> create(std::optional<fs::path> file, Timing timing);
  static std::shared_ptr<DownloadStore> create(std::optional<fs::path> file) { return create(std::move(file), Timing{}); }
  // "downloads.json" beside the download index.
  static std::optional<fs::path> default_file();

  ~DownloadStore();

  // Takes the list for this process: a lock on "downloads.json.lock", held
  // until the process ends. A second process that finds it taken must leave
  // the first one's downloads alone (never stop the yt-dlp it runs). True
  // when this process holds it (or the store has no file).
  bool claim();
  bool owned() const;

  // The stored downloads at start-up: the parsed entries, or none (with the
  // file renamed to "downloads.json.bad" and the reason logged) when the file
  // cannot be read as a download list.
  std::vector<DownloadEntry> load();

  // Asks for a write of `table`. `progress_only`: nothing but progress moved.
  void changed(std::shared_ptr<AsyncGuarded<DownloadTable>> table, const asio::any_io_executor& ex,
               asio::thread_pool& pool, bool progress_only = false);
  // Writes `table` now (at shutdown), after any write in flight; nothing is
  // written after it.
  asio::awaitable<void> flush(std::shared_ptr<AsyncGuarded<DownloadTable>> table, asio::thread_pool& pool);

  // Writes `text` (already serialised) through the temporary file; for the
  // writer and the benchmark.
  Result<void> write_text(const std::string& text);

  const std::optional<fs::path>& file() const { return file_; }
  std::uint64_t writes() const;
  // The longest single write so far (serialised text to renamed file).
  std::chrono::nanoseconds longest_write() const;

 private:
  DownloadStore(std::optional<fs::path> file, Timing timing) : file_(std::move(file)), timing_(timing) {}
  static asio::awaitable<void> writer(std::shared_ptr<DownloadStore> self,
                                      std::shared_ptr<AsyncGuarded<DownloadTable>> table, asio::thread_pool* pool);
  asio::awaitable<void> write_table(std::shared_ptr<AsyncGuarded<DownloadTable>> table, asio::thread_pool& pool);

  std::optional<fs::path> file_;
  Timing timing_;
  mutable std::mutex m_;
  bool scheduled_ = false;       // a writer task is waiting to write
  bool urgent_ = false;          // something other than progress changed
  bool closed_ = false;          // flushed at shutdown: no more writes
  bool changed_ = false;         // anything changed since start-up
  std::chrono::steady_clock::time_point last_write_{};
  std::uint64_t writes_ = 0;
  std::chrono::nanoseconds longest_write_{0};
  AsyncMutex write_lock_;        // one write at a time, in order
  int lock_fd_ = -1;             // the claim on the list (see claim())
};

}  // namespace lk
