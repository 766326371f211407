/*
 * Keeps the download table on disk as JSON and brings it back at start-up. A change only sets
 * flags under m_ and starts a writer coroutine when none is waiting; the writer lets the spacing
 * pass, then write_table turns the table into text and has the blocking pool write it. write_lock_
 * is taken before the table's lock, and m_ is never held across a co_await. restore_downloads
 * calls claim before load, and flush makes the last write at shutdown before it sets closed_.
 */
#include "downloads/download_store.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/file_io.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "downloads/download_index.hpp"

namespace lk {

namespace {

constexpr int kFormatVersion = 1;

// Compares against to_string, so reading and writing share one set of names. A new status must be
// added to this list too, or entry_from refuses the entries stored with it.
std::optional<DownloadStatus> status_from(std::string_view s) {
  for (auto st : {DownloadStatus::Pending, DownloadStatus::Downloading, DownloadStatus::Paused,
                  DownloadStatus::Completed, DownloadStatus::Failed, DownloadStatus::Cancelled,
                  DownloadStatus::Skipped}) {
    if (to_string(st) == s) return st;
  }
  return std::nullopt;
}

// Unlike is_final, this leaves out Failed, so failed downloads do not fall under the storage
// limit.
bool finished_for_storage(DownloadStatus s) {
  return s == DownloadStatus::Completed || s == DownloadStatus::Skipped || s == DownloadStatus::Cancelled;
}

// One plain file name: not empty, no "/", no NUL, not "." or "..".
bool plain_name(std::string_view s) {
  return !s.empty() && s != "." && s != ".." && s.find('/') == std::string_view::npos &&
         s.find('\0') == std::string_view::npos;
}

// Adds to the record's wire form what a later session needs to run the download again. The
// reservation is not stored; restore_downloads makes a new one from the output name. The start
// time goes with the pid because the system reuses pids.
ojson entry_json(const DownloadEntry& e) {
  ojson j = to_json(e.record);
  j["outputPath"] = e.request.output_path;
  j["embedThumbnail"] = e.request.embed_thumbnail;
  j["audioQuality"] = e.request.audio_quality;
  j["embedMetadata"] = e.request.embed_metadata;
  if (!e.request.tags.empty()) j["tags"] = to_json(e.request.tags);
  // Written only when true, because entry_from reads a missing key as false.
  if (e.request.square_cover) j["squareCover"] = true;
  if (e.request.playlist) j["playlist"] = to_json(*e.request.playlist);
  if (e.request.split_chapters) j["splitChapters"] = true;
  j["outputName"] = e.stem;
  j["videoId"] = json_or_null(e.video_id);
  if (e.child) j["process"] = ojson{{"pid", e.child->pid}, {"startTime", e.child->start_time}};
  // Absent reads back as null: nulls are left out to keep the file small.
  for (auto it = j.begin(); it != j.end();) it = it->is_null() ? j.erase(it) : std::next(it);
  return j;
}

// The outer optional is empty when the value has the wrong type, the inner one when it is absent
// or null. That lets entry_from refuse an entry for a bad "speed" but carry on past a bad
// "errorHint".
template <class J>
std::optional<std::optional<std::string>> opt_text(const J& j, std::string_view key) {
  const J* m = json_member(j, key);
  if (m == nullptr || m->is_null()) return std::optional<std::string>{};
  if (!m->is_string()) return std::nullopt;
  return std::optional<std::string>{m->template get<std::string>()};
}

// Gives nothing as soon as a needed field is missing or malformed. The id, link, title, format and
// quality are stored once, read into the record and copied from there into the request.
std::optional<DownloadEntry> entry_from(const ojson& j) {
  if (!j.is_object()) return std::nullopt;
  DownloadEntry e;
  DownloadRecord& r = e.record;
  for (auto [key, out] : {std::pair{"id", &r.id}, {"url", &r.url}, {"title", &r.title}, {"format", &r.format},
                          {"quality", &r.quality}, {"outputPath", &e.request.output_path},
                          {"outputName", &e.stem}}) {
    const ojson* m = json_member(j, key);
    if (m == nullptr || !m->is_string()) return std::nullopt;
    *out = m->get<std::string>();
  }
  // An empty title, format or quality is accepted, but without an id, a link or a folder the
  // download could not be found or run again.
  if (r.id.empty() || r.url.empty() || e.request.output_path.empty()) return std::nullopt;
  const auto status = status_from(json_str(j, "status"));
  if (!status) return std::nullopt;
  r.status = *status;
  const ojson* progress = json_member(j, "progress");
  if (progress == nullptr || !progress->is_number()) return std::nullopt;
  r.progress = std::clamp(progress->get<float>(), 0.0f, 100.0f);
  // clamp lets a NaN through because every comparison with it is false, so it is caught here; an
  // infinity has already become 0 or 100.
  if (!std::isfinite(r.progress)) r.progress = 0;
  for (auto [key, out] : {std::pair{"speed", &r.speed}, {"eta", &r.eta}, {"filePath", &r.file_path},
                          {"error", &r.error}, {"videoId", &e.video_id}}) {
    auto v = opt_text(j, key);
    if (!v) return std::nullopt;
    *out = std::move(*v);
  }
  // Later additions: a value of another type is dropped, not the download.
  for (auto [key, out] : {std::pair{"errorKind", &r.error_kind}, {"errorHint", &r.error_hint},
                          {"recovery", &r.recovery}}) {
    if (auto v = opt_text(j, key)) *out = std::move(*v);
  }
  for (auto [key, out] : {std::pair{"totalSize", &r.total_size}, {"downloadedSize", &r.downloaded_size}}) {
    const ojson* m = json_member(j, key);
    if (m != nullptr && m->is_number()) *out = m->get<double>();
  }
  auto created = parse_rfc3339_utc(json_str(j, "createdAt"));
  if (!created) return std::nullopt;
  r.created_at = *created;
  // Unlike createdAt, which orders the list, an unreadable completion time does not cost the
  // entry; serialize_downloads then goes by created_at.
  if (auto c = opt_text(j, "completedAt"); c && *c) r.completed_at = parse_rfc3339_utc(**c);
  // The output name goes into a path: it must be one plain name (a resumable
  // download needs one; a finished one no longer uses it).
  const bool resumable = !(r.status == DownloadStatus::Completed || r.status == DownloadStatus::Skipped);
  // Cancelled counts as resumable here, although it is stored among the finished, because resume
  // accepts it. A paused entry named "a/b" is refused; a completed one only loses the name.
  if (resumable && !plain_name(e.stem)) return std::nullopt;
  if (!resumable && !plain_name(e.stem)) e.stem.clear();
  e.request.id = r.id;
  e.request.url = r.url;
  e.request.title = r.title;
  e.request.format = r.format;
  e.request.quality = r.quality;
  e.request.embed_thumbnail = json_bool(j, "embedThumbnail", false);
  e.request.audio_quality = json_str(j, "audioQuality", "320cbr");
  e.request.embed_metadata = json_bool(j, "embedMetadata", true);
  // Later additions; a download stored before them runs as it was started.
  if (const ojson* tags = json_member(j, "tags")) e.request.tags = stored_track_tags(*tags);
  e.request.square_cover = json_bool(j, "squareCover", false);
  if (const ojson* playlist = json_member(j, "playlist")) e.request.playlist = stored_playlist_place(*playlist);
  e.request.split_chapters = json_bool(j, "splitChapters", false);
  if (const ojson* p = json_member(j, "process"); p != nullptr && p->is_object()) {
    auto pid = json_u64(*p, "pid");
    auto start = json_u64(*p, "startTime");
    // To kill, pid 0 means the caller's own process group, and pid 1 is init, so neither may
    // become a mark. The upper bound keeps the cast to int in range. A refused mark leaves the
    // rest of the entry usable.
    if (pid && start && *pid > 1 && *pid < (1u << 30)) e.child = ChildMark{static_cast<int>(*pid), *start};
  }
  return e;
}

}  // namespace

// Works on pointers into the table, so the table must not change until this returns; write_table
// holds its lock for that.
std::string serialize_downloads(const DownloadTable& entries) {
  std::vector<const DownloadEntry*> kept, finished;
  for (const auto& [id, e] : entries) (finished_for_storage(e.record.status) ? finished : kept).push_back(&e);
  // run_job sets no completion time on a cancelled download, so its age counts from its creation.
  auto ended_at = [](const DownloadEntry* e) { return e->record.completed_at.value_or(e->record.created_at); };
  if (finished.size() > kStoredFinishedDownloads) {
    // Only moves the newest to the front, without ordering them: of 250 finished downloads, 200
    // stay and the resize cuts the other 50. The sort below sets the final order.
    std::nth_element(finished.begin(), finished.begin() + kStoredFinishedDownloads, finished.end(),
                     [&](auto* a, auto* b) { return ended_at(a) > ended_at(b); });
    finished.resize(kStoredFinishedDownloads);
  }
  kept.insert(kept.end(), finished.begin(), finished.end());
  // The id settles equal times, so the same entries give the same order however the table yields
  // them.
  std::sort(kept.begin(), kept.end(), [](auto* a, auto* b) {
    return a->record.created_at != b->record.created_at ? a->record.created_at < b->record.created_at
                                                        : a->record.id < b->record.id;
  });
  ojson list = ojson::array();
  for (const DownloadEntry* e : kept) list.push_back(entry_json(*e));
  ojson doc = ojson::object();
  doc["version"] = kFormatVersion;
  doc["downloads"] = std::move(list);
  return dump_json(doc);
}

// Fails only when the document as a whole is unusable. On failure `dropped` is not written, which
// is why load starts it at 0.
Result<std::vector<DownloadEntry>> parse_downloads(std::string_view text, std::size_t* dropped) {
  auto doc = parse_ojson(text);
  if (!doc) return make_error("not JSON");
  if (!doc->is_object()) return make_error("not an object");
  const ojson* list = json_member(*doc, "downloads");
  if (list == nullptr || !list->is_array()) return make_error("no download list");
  std::vector<DownloadEntry> out;
  std::size_t bad = 0;
  std::unordered_set<std::string> seen;
  for (const auto& item : *list) {
    auto e = entry_from(item);
    // The first valid entry with an id wins and later ones count as dropped. An invalid entry does
    // not take up its id, since the insert is not reached.
    if (!e || !seen.insert(e->record.id).second) {
      ++bad;
      continue;
    }
    out.push_back(std::move(*e));
  }
  if (dropped != nullptr) *dropped = bad;
  return out;
}

// make_shared cannot reach the private constructor. The store has to live in a shared_ptr because
// changed and write_table call shared_from_this.
std::shared_ptr<DownloadStore> DownloadStore::create(std::optional<fs::path> file, Timing timing) {
  return std::shared_ptr<DownloadStore>(new DownloadStore(std::move(file), timing));
}

std::optional<fs::path> DownloadStore::default_file() {
  auto index = DownloadIndex::default_file();
  if (!index) return std::nullopt;
  return index->parent_path() / "downloads.json";
}

bool DownloadStore::claim() {
  if (!file_) return true;
  std::lock_guard lk(m_);
  // A second open would get a lock of its own that conflicts with the first, so a repeated claim
  // must stop here or it would be refused by its own process.
  if (lock_fd_ >= 0) return true;
  std::error_code ec;
  fs::create_directories(file_->parent_path(), ec);
  fs::path lock_file = *file_;
  lock_file += ".lock";
  // O_CLOEXEC keeps a started program from inheriting the descriptor; otherwise one that outlived
  // this process would go on holding the lock. A folder that could not be made shows up here as a
  // failed open.
  const int fd = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return false;
  }
  lock_fd_ = fd;  // held until the process ends
  return true;
}

bool DownloadStore::owned() const {
  std::lock_guard lk(m_);
  return !file_ || lock_fd_ >= 0;
}

DownloadStore::~DownloadStore() {
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

// A missing file is an ordinary first start and is not logged. A partly readable list leaves
// downloads.json in place until the next write, while an unreadable one is moved aside.
std::vector<DownloadEntry> DownloadStore::load() {
  if (!file_) return {};
  std::error_code ec;
  if (!fs::exists(*file_, ec)) return {};
  auto text = read_file(*file_);
  std::string reason;
  std::size_t dropped = 0;
  if (!text) {
    reason = text.error().message();
  } else {
    auto parsed = parse_downloads(text.value(), &dropped);
    if (parsed && dropped == 0) return std::move(parsed).value();
    if (parsed) {
      // Keep what can be read; the whole file stays aside for inspection.
      fs::path bad = *file_;
      bad += ".bad";
      fs::copy_file(*file_, bad, fs::copy_options::overwrite_existing, ec);
      log_line(log_prefix::app, "downloads.json: " + std::to_string(dropped) +
                                    " unreadable download(s) left out; the file was copied to " + bad.string());
      return std::move(parsed).value();
    }
    reason = parsed.error().message();
  }
  fs::path bad = *file_;
  bad += ".bad";
  fs::rename(*file_, bad, ec);
  log_line(log_prefix::app, "downloads.json could not be read (" + reason + "); renamed to " + bad.string() +
                                (ec ? " failed: " + ec.message() : "") + "; starting with no stored downloads");
  return {};
}

Result<void> DownloadStore::write_text(const std::string& text) {
  if (!file_) return {};
  const auto begin = std::chrono::steady_clock::now();
  std::error_code ec;
  fs::create_directories(file_->parent_path(), ec);
  auto written = write_file_atomic(*file_, text);
  {
    std::lock_guard lk(m_);
    // Failed writes count too, so attempts on a failing disk stay spaced. Nothing retries them;
    // the next change writes the whole table anyway.
    ++writes_;
    last_write_ = std::chrono::steady_clock::now();
    longest_write_ = std::max<std::chrono::nanoseconds>(longest_write_, last_write_ - begin);
  }
  if (!written) log_line(log_prefix::app, "downloads.json could not be written: " + written.error().message());
  return written;
}

std::uint64_t DownloadStore::writes() const {
  std::lock_guard lk(m_);
  return writes_;
}

std::chrono::nanoseconds DownloadStore::longest_write() const {
  std::lock_guard lk(m_);
  return longest_write_;
}

// ProgressApplier calls this with the table locked, so it must not wait for that lock itself.
void DownloadStore::changed(std::shared_ptr<AsyncGuarded<DownloadTable>> table, const asio::any_io_executor& ex,
                            asio::thread_pool& pool, bool progress_only) {
  if (!file_) return;
  {
    std::lock_guard lk(m_);
    if (closed_) return;
    changed_ = true;
    if (!progress_only) urgent_ = true;
    // A waiting writer needs only the flags: it checks urgent_ at each step and reads the table
    // when it writes.
    if (scheduled_) return;
    scheduled_ = true;
  }
  // Started after m_ is released, because the writer may begin on this thread and locks m_ first.
  asio::co_spawn(ex, writer(shared_from_this(), std::move(table), &pool), asio::detached);
}

asio::awaitable<void> DownloadStore::writer(std::shared_ptr<DownloadStore> self,
                                            std::shared_ptr<AsyncGuarded<DownloadTable>> table,
                                            asio::thread_pool* pool) {
  auto ex = co_await asio::this_coro::executor;
  asio::steady_timer timer(ex);
  for (;;) {
    std::chrono::steady_clock::time_point due;
    {
      std::lock_guard lk(self->m_);
      // With the default timing, progress 100 ms after a write is due at 1000 ms. If a status
      // changes at 200 ms, the writer waking at 350 ms finds the due time is now 250 ms and
      // writes.
      due = self->last_write_ + (self->urgent_ ? self->timing_.spacing : self->timing_.progress_delay);
    }
    const auto now = std::chrono::steady_clock::now();
    if (due <= now) break;
    // Waits in short steps, so that a change other than progress arriving
    // meanwhile shortens the wait.
    timer.expires_after(std::min<std::chrono::steady_clock::duration>(due - now, self->timing_.spacing));
    co_await timer.async_wait(asio::use_awaitable);
  }
  {
    std::lock_guard lk(self->m_);
    // Cleared before the table is read, so a change during the write starts another writer instead
    // of being lost. Setting last_write_ now makes that writer wait its spacing.
    self->scheduled_ = false;
    self->urgent_ = false;
    self->last_write_ = std::chrono::steady_clock::now();
  }
  co_await self->write_table(std::move(table), *pool);
}

asio::awaitable<void> DownloadStore::write_table(std::shared_ptr<AsyncGuarded<DownloadTable>> table,
                                                 asio::thread_pool& pool) {
  // One write at a time, each of the table as it is when its turn comes.
  auto turn = co_await write_lock_.lock();
  {
    // Checked once the turn has come, since flush may have closed the store during the wait.
    std::lock_guard lk(m_);
    if (closed_) co_return;
  }
  std::string text;
  {
    auto entries = co_await table->lock();
    // Only the conversion to text holds the table's lock; the disk write follows its release, so
    // downloads need not wait for it.
    text = serialize_downloads(*entries);
  }
  auto self = shared_from_this();
  // The text is captured by reference, so this frame must outlast the write.
  auto write = [self, &text] { (void)self->write_text(text); };
  co_await run_blocking(pool, write);
}

asio::awaitable<void> DownloadStore::flush(std::shared_ptr<AsyncGuarded<DownloadTable>> table,
                                           asio::thread_pool& pool) {
  if (!file_) co_return;
  bool changed = false;
  {
    std::lock_guard lk(m_);
    changed = changed_;
  }
  // A session that never touched a download leaves no file behind.
  if (changed) co_await write_table(std::move(table), pool);
  std::lock_guard lk(m_);
  // Set only after the final write, because write_table gives up once it sees closed_.
  closed_ = true;
}

}  // namespace lk
