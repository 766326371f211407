#include "downloads/downloads.hpp"

#include <algorithm>
#include <chrono>
#include <mutex>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

#include "core/confined_dirs.hpp"
#include "core/file_io.hpp"
#include "core/log.hpp"
#include "core/paths.hpp"
#include "core/sha256.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"
#include "discovery/link_rules.hpp"
#include "discovery/music_title.hpp"
#include "discovery/video_info.hpp"
#include "discovery/video_queries.hpp"
#include "downloads/chapter_tracks.hpp"
#include "downloads/download_events.hpp"
#include "ytdlp/failure.hpp"

namespace lk {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

namespace {

using Clock = std::chrono::system_clock;

// Applies progress reports of one run to its record in the order they came.
// Reports arriving while an update is in flight are coalesced into the
// latest, so the record never goes backwards and never waits on the runner.
// A record that another run of the same id has taken over is left alone.
class ProgressApplier : public std::enable_shared_from_this<ProgressApplier> {
 public:
  ProgressApplier(asio::any_io_executor executor, asio::thread_pool& pool,
                  std::shared_ptr<AsyncGuarded<DownloadTable>> table, std::shared_ptr<DownloadStore> store,
                  std::string id, std::uint64_t run, std::shared_ptr<std::atomic<std::size_t>> draining)
      : executor_(std::move(executor)),
        pool_(&pool),
        table_(std::move(table)),
        store_(std::move(store)),
        id_(std::move(id)),
        run_(run),
        draining_(std::move(draining)) {}

  void push(const ProgressUpdate& u) {
    {
      std::lock_guard lk(m_);
      pending_ = u;
      if (running_) return;
      running_ = true;
      ++*draining_;
    }
    // Outside the lock: the task may start running on this very thread.
    asio::co_spawn(executor_, drain(shared_from_this()), asio::detached);
  }

 private:
  static asio::awaitable<void> drain(std::shared_ptr<ProgressApplier> self) {
    for (;;) {
      ProgressUpdate u;
      {
        std::lock_guard lk(self->m_);
        if (!self->pending_) {
          self->running_ = false;
          --*self->draining_;
          co_return;
        }
        u = std::move(*self->pending_);
        self->pending_.reset();
      }
      auto entries = co_await self->table_->lock();
      auto it = entries->find(self->id_);
      if (it == entries->end() || it->second.run != self->run_) continue;
      DownloadRecord& rec = it->second.record;
      if (rec.status == DownloadStatus::Pending || rec.status == DownloadStatus::Downloading) {
        rec.progress = u.progress;
        rec.speed = u.speed;
        rec.eta = u.eta;
        rec.status = DownloadStatus::Downloading;
        self->store_->changed(self->table_, self->executor_, *self->pool_, true);
      }
    }
  }

  asio::any_io_executor executor_;
  asio::thread_pool* pool_;
  std::shared_ptr<AsyncGuarded<DownloadTable>> table_;
  std::shared_ptr<DownloadStore> store_;
  std::string id_;
  std::uint64_t run_;
  std::shared_ptr<std::atomic<std::size_t>> draining_;
  std::mutex m_;
  std::optional<ProgressUpdate> pending_;
  bool running_ = false;
};

// yt-dlp's work folder in `output_path`, once it is empty and no download
// that can still run (or be resumed) is kept there: yt-dlp makes it anew
// when it needs it. Called with the table locked, so that no download of
// the folder starts meanwhile; a folder that is not empty, or not a folder
// of its own (a link), is left alone.
void remove_idle_work_folder(const DownloadTable& entries, const std::string& output_path) {
  for (const auto& [id, e] : entries) {
    if (e.request.output_path != output_path) continue;
    if (e.record.status != DownloadStatus::Completed && e.record.status != DownloadStatus::Skipped) return;
  }
  const fs::path work = fs::path(output_path) / YTDLP_WORK_FOLDER;
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(work, ec))) return;
  if (!fs::is_empty(work, ec) || ec) return;
  fs::remove(work, ec);
}

// The record of `run`'s own entry, or null when the id is gone or another
// run of the same id has taken it over.
DownloadRecord* own_record(DownloadTable& entries, const std::string& id, std::uint64_t run) {
  auto it = entries.find(id);
  if (it == entries.end() || it->second.run != run) return nullptr;
  return &it->second.record;
}

// Owns one job from its start to its end: the job's frame (and all it holds)
// is gone before the run leaves the task list, so whoever waits for the list
// to empty knows every download has ended.
asio::awaitable<void> owned_job(std::shared_ptr<DownloadTasks> tasks, std::uint64_t run, asio::awaitable<void> job) {
  try {
    co_await std::move(job);
  } catch (const std::exception& e) {
    log_line(log_prefix::app, std::string("download task ended by an error: ") + e.what());
  }
  job = {};
  tasks->leave(run);
}

DownloadRequest download_request(const StartRequest& req, const std::string& stem, const std::string& ytdlp) {
  DownloadRequest r;
  r.url = req.url;
  r.format = req.format;
  r.quality = req.quality;
  r.audio_quality = req.audio_quality;
  r.embed_thumbnail = req.embed_thumbnail;
  r.embed_metadata = req.embed_metadata;
  r.tags = req.tags;
  if (req.title) r.title_guess = guess_from_title(*req.title);
  r.square_cover = req.square_cover;
  if (req.playlist && req.playlist->numbered) {
    r.album_place = AlbumPlace{req.playlist->title, req.playlist->index,
                               req.playlist->open_ended ? 0u : req.playlist->count};
  }
  r.output_template = req.output_path + "/" + stem + ".%(ext)s";
  r.ytdlp_path = ytdlp;
  r.split_chapters = req.split_chapters;
  if (req.split_chapters) r.chapter_folder = chapter_folder_name(req.title.value_or(std::string()), stem);
  return r;
}

}  // namespace

struct Downloads::Job {
  std::string id;
  std::uint64_t run = 0;
  std::string output_path;
  std::string stem;
  std::optional<std::string> video_id;
  DownloadRequest request;
  std::shared_ptr<FileNameReservation> reservation;
  std::shared_ptr<AsyncEvent> cancel;
  bool in_playlist = false;  // its folder's list is rewritten when it ends with a file
  // A playlist whose list holds the newest first (a channel's uploads): the
  // file is dated when it was queued, which orders the list.
  bool newest_first = false;
  Clock::time_point queued_at{};
};

std::string fallback_stem(std::string_view id) { return "download-" + sha256_hex(id).substr(0, 12); }

std::string output_extension(std::string_view format) {
  const std::string f = ascii_lower(format);
  if (f == "mp3" || f == "m4a" || f == "mkv" || f == "opus" || f == "webm") return f;
  return "mp4";
}

std::shared_ptr<const DownloadServices> standard_download_services(YtdlpLookup lookup, asio::thread_pool& pool) {
  auto s = std::make_shared<DownloadServices>();
  s->resolve_ytdlp = lookup.ytdlp;
  // Finding yt-dlp's helpers may run the program once to learn what it
  // takes (remembered afterwards): done on the blocking pool, never on a
  // thread that answers the page.
  auto learn_helpers = [lookup, pool = &pool](std::string ytdlp) -> asio::awaitable<void> {
    auto learning = run_blocking(*pool, [lookup, ytdlp] {
      if (lookup.deno) (void)lookup.deno(ytdlp);
    });
    co_await std::move(learning);
  };
  s->fetch_title = [lookup, learn_helpers](std::string url) -> asio::awaitable<Result<std::string>> {
    auto learning = learn_helpers(lookup.ytdlp ? lookup.ytdlp() : std::string("yt-dlp"));
    co_await std::move(learning);
    auto query = run_ytdlp_json(video_info_query(std::move(url)), lookup);
    auto info = co_await std::move(query);
    if (!info) co_return info.error();
    co_return video_info_from_ytdlp(info.value()).title;
  };
  s->ffmpeg = lookup.ffmpeg;
  s->run = [lookup, learn_helpers](DownloadRequest req, ProgressSink sink,
                                   std::shared_ptr<AsyncEvent> cancel) -> asio::awaitable<Result<DownloadOutcome>> {
    auto learning = learn_helpers(req.ytdlp_path);
    co_await std::move(learning);
    auto running = run_download(std::move(req), std::move(sink), std::move(cancel), lookup);
    co_return co_await std::move(running);
  };
  return s;
}

DownloadTable restore_downloads(DownloadStore& store, DownloadIndex& index) {
  const bool own = store.claim();
  std::vector<DownloadEntry> stored = store.load();
  // yt-dlp processes the previous session left running are stopped before
  // anything can resume, so no two ever write the same partial file. When
  // another Larkspur holds the list, they are its own running downloads.
  std::vector<ChildMark> marks;
  for (auto& e : stored) {
    if (e.child) marks.push_back(*e.child);
    e.child.reset();
  }
  if (own) {
    stop_stale_children(marks);
  } else if (!marks.empty()) {
    log_line(log_prefix::app, "the download list is in use by another Larkspur; its running downloads are left alone");
  }

  DownloadTable table;
  for (auto& e : stored) {
    DownloadRecord& r = e.record;
    if (r.status == DownloadStatus::Pending || r.status == DownloadStatus::Downloading) {
      r.status = DownloadStatus::Paused;
      r.speed.reset();
      r.eta.reset();
    }
    const bool resumable = r.status != DownloadStatus::Completed && r.status != DownloadStatus::Skipped;
    if (resumable) {
      // Its output name stays its own, so no other download takes it.
      auto held = index.reserve_exact_name(e.request.output_path, e.stem, output_extension(e.request.format));
      if (held) e.reservation = std::make_shared<FileNameReservation>(std::move(*held));
    }
    std::string id = r.id;
    table.insert_or_assign(std::move(id), std::move(e));
  }
  return table;
}

Downloads::Downloads(Runtime& runtime, std::shared_ptr<EventSink> events,
                     std::shared_ptr<const DownloadServices> services, Config config)
    : runtime_(runtime),
      events_(std::move(events)),
      services_(std::move(services)),
      confined_to_(std::move(config.confined_to)),
      index_(DownloadIndex::load(config.index_file)),
      store_(DownloadStore::create(config.list_file, config.list_timing)),
      table_(std::make_shared<AsyncGuarded<DownloadTable>>(restore_downloads(*store_, *index_))),
      senders_(std::make_shared<AsyncGuarded<Senders>>()),
      slots_(FifoSemaphore::create(config.slots)),
      tasks_(DownloadTasks::create()) {}

std::shared_ptr<Downloads> Downloads::create(Runtime& runtime, std::shared_ptr<EventSink> events,
                                             std::shared_ptr<const DownloadServices> services, Config config) {
  return std::shared_ptr<Downloads>(new Downloads(runtime, std::move(events), std::move(services), std::move(config)));
}

// On a server, a download is its pages' business only while its folder lies
// inside the served folder (the folder may have changed since it ran);
// every other one is answered as if it did not exist.
bool Downloads::visible(const DownloadEntry& entry) const {
  return !confined_to_ || is_folder_inside(*confined_to_, entry.request.output_path);
}

// Asks for the table to be written to "downloads.json" (coalesced).
void Downloads::persist(bool progress_only) {
  store_->changed(table_, runtime_.executor(), runtime_.blocking_pool(), progress_only);
}

void Downloads::set_slot_limit(std::size_t slots) { slots_->set_limit(slots); }

// Removes the id's cancel sender, but only when it is still this run's own:
// a newer download reusing the id keeps its sender.
asio::awaitable<void> Downloads::drop_own_sender(const std::string& id, const std::shared_ptr<AsyncEvent>& own) {
  auto senders = co_await senders_->lock();
  auto it = senders->find(id);
  if (it != senders->end() && it->second == own) senders->erase(it);
}

asio::awaitable<void> Downloads::run_job(std::shared_ptr<Downloads> self, Job job) {
  auto events = self->events_;

  std::optional<SemaphorePermit> permit;
  {
    auto slot_wait = self->slots_->acquire();
    auto cancel_wait = job.cancel->wait();
    auto either = std::move(slot_wait) || std::move(cancel_wait);
    auto first = co_await std::move(either);
    if (first.index() == 0) permit.emplace(std::move(std::get<0>(first)));
  }

  // Cancelled while it waited for a slot, unless a run says otherwise.
  Result<DownloadOutcome> outcome = DownloadOutcome{{}, false, true};
  // Proven again right before yt-dlp runs (a resume and a second run too):
  // the folder, links followed, still lies inside the served folder, and
  // yt-dlp gets the folder as it was found to be.
  auto still_inside = [&]() {
    if (job.in_playlist) {
      // A playlist's folder is made when its first download runs; on a
      // server it is proven below once it is there.
      std::error_code ec;
      fs::create_directory(job.output_path, ec);
    }
    if (!self->confined_to_) return true;
    auto folder = folder_inside(*self->confined_to_, job.output_path);
    if (!folder) return false;
    job.request.output_template = path_text(*folder / (job.stem + ".%(ext)s"));
    return true;
  };
  if (permit && !still_inside()) {
    outcome = make_error(std::string(kOutsideServedFolder));
    permit.reset();
  }
  std::string own_ytdlp_note;
  if (permit) {
    auto applier = std::make_shared<ProgressApplier>(self->runtime_.executor(), self->runtime_.blocking_pool(),
                                                     self->table_, self->store_, job.id, job.run,
                                                     self->progress_draining_);
    ProgressSink sink = [events, applier, id = job.id](const ProgressUpdate& u) {
      if (events) events->emit(event_name::download_progress, progress_payload(id, u.progress, u.speed, u.eta, u.stage));
      applier->push(u);
    };
    std::optional<std::string> recovery;
    job.request.ytdlp_path = self->services_->resolve_ytdlp();
    for (int attempt = 0;; ++attempt) {
      co_await self->mark_started(job.id, job.run, recovery);
      const auto run_started = std::chrono::steady_clock::now();
      try {
        // Each awaited call is made in its own statement (g++ 12 would destroy
        // argument temporaries of a co_await expression twice).
        auto run = self->services_->run(job.request, sink, job.cancel);
        outcome = co_await std::move(run);
      } catch (const std::exception& e) {
        outcome = make_error(std::string("Download failed: ") + e.what());
      }
      if (outcome.ok() || attempt > 0 || job.cancel->is_set() || !self->services_->refresh_ytdlp) break;
      const auto kind = failure_from_name(outcome.error().kind());
      if (!kind || !newer_ytdlp_may_help(*kind)) break;
      auto refreshing = self->services_->refresh_ytdlp(run_started);
      const RefreshOutcome refreshed = co_await std::move(refreshing);
      if (refreshed == RefreshOutcome::UsersOwn) own_ytdlp_note = std::string(kOwnYtdlpHint);
      if (!ytdlp_changed(refreshed) || job.cancel->is_set()) break;
      // The same download again, with the yt-dlp now in place.
      recovery = recovery_text(refreshed);
      job.request.ytdlp_path = self->services_->resolve_ytdlp();
      if (!still_inside()) {
        outcome = make_error(std::string(kOutsideServedFolder));
        break;
      }
    }
  }

  if (job.request.split_chapters && outcome.ok() && !outcome->cancelled && !outcome->skipped) {
    // The chapters become tracks in a folder of their own beside the file.
    ChapterJob chapters;
    chapters.output_folder = fs::path(job.request.output_template).parent_path();
    chapters.stem = job.stem;
    chapters.ext = output_extension(job.request.format);
    chapters.whole_file = outcome->path;
    chapters.folder_name = job.request.chapter_folder;
    chapters.tag = job.request.embed_metadata;
    if (self->services_->ffmpeg) chapters.ffmpeg = self->services_->ffmpeg(job.request.ytdlp_path);
    auto making = make_chapter_tracks(std::move(chapters));
    auto made = co_await std::move(making);
    if (!made) {
      outcome = Error(made.error().message()).of_kind(std::string(failure_name(FailureKind::Other)));
    } else if (made.value()) {
      outcome->path = path_text(made.value()->folder);
      outcome->tracks = std::move(made.value()->files);
    }
  }

  co_await self->drop_own_sender(job.id, job.cancel);
  const bool cancelled = outcome.ok() && outcome->cancelled;
  std::optional<std::string> recorded_name;
  std::string recorded_folder = job.output_path;  // where the index keeps it
  // The run's last word, sent once the folder is as it will stay.
  std::optional<std::pair<std::string_view, ojson>> last_event;
  {
    auto entries = co_await self->table_->lock();
    DownloadRecord* rec = own_record(*entries, job.id, job.run);
    if (rec) entries->at(job.id).child.reset();  // reaped by now
    if (cancelled && self->tasks_->stopped_by_shutdown(job.run)) {
      // The program is closing: the download stays unfinished, to go on
      // from where it stopped next time. The page is going away; no event.
      if (rec) {
        rec->status = DownloadStatus::Paused;
        rec->speed.reset();
        rec->eta.reset();
      }
    } else if (cancelled) {
      if (rec) rec->status = DownloadStatus::Cancelled;
      last_event.emplace(event_name::download_cancelled, cancelled_payload(job.id));
    } else if (!outcome.ok()) {
      const std::string& err = outcome.error().message();
      const FailureKind kind = failure_from_name(outcome.error().kind()).value_or(FailureKind::Other);
      std::string hint = failure_hint(kind, job.output_path);
      if (!own_ytdlp_note.empty()) hint += " " + own_ytdlp_note;
      const std::string kind_name(failure_name(kind));
      if (rec) {
        rec->status = DownloadStatus::Failed;
        rec->error = err;
        rec->error_kind = kind_name;
        rec->error_hint = hint;
      }
      last_event.emplace(event_name::download_error, error_payload(job.id, err, kind_name, hint));
    } else {
      const DownloadOutcome& r = outcome.value();
      if (rec) {
        rec->status = r.skipped ? DownloadStatus::Skipped : DownloadStatus::Completed;
        rec->file_path = r.path;
        rec->progress = 100;
        rec->completed_at = Clock::now();
        // Finished: the name is the file's now, no longer a reservation.
        entries->at(job.id).reservation.reset();
      }
      if (r.skipped) {
        last_event.emplace(event_name::download_skipped, skipped_payload(job.id, r.path));
      } else {
        last_event.emplace(event_name::download_complete, complete_payload(job.id, r.path));
      }
      fs::path p(r.path);
      if (!r.tracks.empty()) {
        // Chapters: kept in their own folder, by their first track.
        if (is_valid_utf8(r.tracks.front())) recorded_name = r.tracks.front();
        recorded_folder = r.path;
      } else if (p.has_filename() && is_valid_utf8(p.filename().native())) {
        recorded_name = p.filename().native();
      }
    }
    remove_idle_work_folder(*entries, job.output_path);
    if (events && last_event) events->emit(last_event->first, last_event->second);
  }
  self->persist();
  if (job.newest_first && recorded_name && recorded_folder == job.output_path && outcome && !outcome->skipped) {
    std::error_code ec;
    fs::last_write_time(outcome->path, std::chrono::file_clock::from_sys(job.queued_at), ec);
  }
  if (job.in_playlist && recorded_name) self->rewrite_playlist_file(job.output_path, job.newest_first);
  if (job.video_id && recorded_name) {
    {
      std::lock_guard lk(self->index_->mutex());
      self->index_->record(recorded_folder, *job.video_id, *recorded_name);
    }
    self->index_->save();
  }
  permit.reset();
}

// The run has its slot: its record turns "downloading" and the page hears
// download_started (with what was repaired before a second run).
asio::awaitable<void> Downloads::mark_started(std::string id, std::uint64_t run, std::optional<std::string> recovery) {
  {
    auto entries = co_await table_->lock();
    DownloadRecord* rec = own_record(*entries, id, run);
    if (rec == nullptr) co_return;
    if (rec->status != DownloadStatus::Pending && rec->status != DownloadStatus::Downloading) co_return;
    rec->status = DownloadStatus::Downloading;
    rec->recovery = recovery;
  }
  persist();
  if (events_) events_->emit(event_name::download_started, started_payload(id, recovery));
}

// Notes the running yt-dlp of run `run` in its entry, so that a later
// session can stop it if this one dies without doing so.
asio::awaitable<void> Downloads::mark_child(std::shared_ptr<Downloads> self, std::string id, std::uint64_t run,
                                            ChildMark mark) {
  {
    auto entries = co_await self->table_->lock();
    auto it = entries->find(id);
    if (it == entries->end() || it->second.run != run) co_return;
    const DownloadStatus s = it->second.record.status;
    if (s != DownloadStatus::Pending && s != DownloadStatus::Downloading) co_return;  // already ended
    it->second.child = mark;
  }
  self->persist();
}

// Gives the entry `id` (with its request, stem and reservation in place) a
// new run: its record becomes pending, a cancel sender replaces (and so
// cancels) any earlier run's, and its task starts. Called with the table
// locked. Fails only when the program is closing.
Result<void> Downloads::launch(DownloadTable& entries, const std::string& id, Senders& senders) {
  auto cancel = AsyncEvent::create();
  const auto run = tasks_->enter(cancel);
  if (!run) return make_error("Larkspur is closing");
  DownloadEntry& entry = entries.at(id);
  entry.run = *run;
  entry.child.reset();
  entry.record.status = DownloadStatus::Pending;
  entry.record.error.reset();
  entry.record.error_kind.reset();
  entry.record.error_hint.reset();
  entry.record.recovery.reset();
  entry.record.speed.reset();
  entry.record.eta.reset();
  entry.record.completed_at.reset();

  auto& slot = senders[id];
  if (slot) slot->set();
  slot = cancel;

  Job job;
  job.id = id;
  job.run = *run;
  job.output_path = entry.request.output_path;
  job.stem = entry.stem;
  job.video_id = entry.video_id;
  // yt-dlp itself is looked up when the download gets its slot: one
  // installed or updated while it waited is the one that runs.
  job.request = download_request(entry.request, entry.stem, std::string());
  job.reservation = entry.reservation;
  job.in_playlist = entry.request.playlist.has_value();
  job.newest_first = job.in_playlist && !entry.request.playlist->numbered;
  job.queued_at = entry.record.created_at;
  job.cancel = std::move(cancel);
  std::weak_ptr<Downloads> weak = weak_from_this();
  job.request.on_spawn = [weak, ex = runtime_.executor(), id, run = *run](int pid) {
    auto self = weak.lock();
    if (!self) return;
    ChildMark mark{pid, process_start_time(pid).value_or(0)};
    asio::co_spawn(ex, mark_child(std::move(self), id, run, mark), asio::detached);
  };
  // Each job runs on its own strand; the task list owns it until it ends.
  asio::co_spawn(asio::make_strand(runtime_.context()),
                 owned_job(tasks_, *run, run_job(shared_from_this(), std::move(job))), asio::detached);
  return {};
}

// The folder a download goes to, made whole: on a server, as it was found
// inside the served folder (a relative one names a folder under the served
// folder, never one where the server runs); else relative to where Larkspur
// runs, as it always was, so that yt-dlp only ever runs inside the folder.
Result<void> Downloads::settle_folder(StartRequest& req) const {
  if (req.output_path.empty()) return make_error(std::string(kNoDownloadFolder));
  if (confined_to_) {
    auto folder = folder_inside(*confined_to_, req.output_path);
    if (!folder) return make_error(std::string(kOutsideServedFolder));
    req.output_path = folder->string();
  } else if (req.output_path.front() != '/') {
    req.output_path = path_text(fs::absolute(fs::path(req.output_path)));
  }
  if (req.playlist) {
    // The playlist's own folder: one cleaned name inside the chosen one. It
    // is made only when its first download runs, so a start that fails
    // leaves no empty folder behind; one already there is proven as the
    // chosen one was (on a server, a link of that name leading out is
    // refused).
    const fs::path folder = fs::path(req.output_path) / playlist_folder_name(*req.playlist);
    std::error_code ec;
    const fs::file_status there = fs::symlink_status(folder, ec);
    if (fs::exists(there)) {
      if (confined_to_) {
        auto inside = folder_inside(*confined_to_, path_text(folder));
        if (!inside) return make_error(std::string(kOutsideServedFolder));
      } else if (!fs::is_directory(folder, ec)) {
        return make_error("Could not use the playlist folder " + path_text(folder) + ": it is not a folder");
      }
    }
    req.output_path = path_text(folder);
  }
  return {};
}

// The playlist's list in its folder, rebuilt from what is there; on a server
// only while the folder still lies inside the served folder.
void Downloads::rewrite_playlist_file(const std::string& folder, bool newest_first) const {
  fs::path at(folder);
  if (confined_to_) {
    auto inside = folder_inside(*confined_to_, folder);
    if (!inside) return;
    at = *inside;
  }
  if (auto written = write_playlist_file(at, fs::path(folder).filename().native(), newest_first); !written) {
    log_line(log_prefix::app, "could not write the playlist list in " + folder + ": " + written.error().message());
  }
}

asio::awaitable<Result<std::string>> Downloads::start(StartRequest req) {
  std::vector<StartRequest> one;
  one.push_back(std::move(req));
  auto starting = start_many(std::move(one));
  auto answers = co_await std::move(starting);
  co_return std::move(answers.front());
}

asio::awaitable<std::vector<Result<std::string>>> Downloads::start_many(std::vector<StartRequest> requests) {
  auto self = shared_from_this();  // alive for the whole call
  std::vector<Result<std::string>> answers(requests.size(), make_error("Larkspur is closing"));
  if (tasks_->stopping()) co_return answers;

  // Each request becomes an entry: found already present (skipped), or with
  // its output name reserved, to be queued.
  struct Prepared {
    std::size_t at;
    DownloadEntry entry;
    std::optional<std::string> present;
  };
  std::vector<Prepared> prepared;
  prepared.reserve(requests.size());
  bool index_changed = false;
  const auto now = Clock::now();
  // Each folder's canonical text, worked out once for the whole call.
  std::unordered_map<std::string, std::string> canon_of;
  auto canonical = [&](const std::string& folder) -> const std::string& {
    auto it = canon_of.find(folder);
    if (it == canon_of.end()) it = canon_of.emplace(folder, canonical_folder_text(folder)).first;
    return it->second;
  };
  for (std::size_t i = 0; i < requests.size(); ++i) {
    StartRequest& req = requests[i];
    if (auto settled = settle_folder(req); !settled) {
      answers[i] = settled.error();
      continue;
    }
    std::string title;
    if (req.title && !trim_unicode(*req.title).empty()) {
      title = *req.title;
    } else {
      auto query = services_->fetch_title(req.url);
      auto fetched = co_await std::move(query);
      if (!fetched) {
        answers[i] = make_error("Failed to get video info: " + fetched.error().message());
        continue;
      }
      title = std::move(fetched).value();
    }

    const std::optional<std::string> video_id = extract_video_id(req.url);
    const std::string stem = clean_title(title);
    const std::string ext = output_extension(req.format);
    // In a playlist's folder every name begins with the place in the playlist.
    auto placed = [&](std::string name) { return req.playlist ? numbered_stem(*req.playlist, name) : name; };
    // The name when neither the title nor the link gives one: never the id
    // itself, which is the caller's text and could name another folder.
    const std::string unnamed = placed(!stem.empty() ? stem : fallback_stem(req.id));

    Prepared p{i, {}, std::nullopt};
    if (!video_id) {
      fs::path candidate = fs::path(req.output_path) / (unnamed + "." + ext);
      if (status_readable(candidate)) p.present = path_text(candidate);
    } else if (req.split_chapters) {
      // Chapters are looked for in their own folder, and answered by it.
      const std::string folder = path_text(fs::path(req.output_path) / chapter_folder_name(title, unnamed));
      std::lock_guard lk(index_->mutex());
      auto hit = index_->lookup(folder, canonical(folder), *video_id);
      if (hit.path) p.present = folder;
      index_changed = index_changed || hit.changed;
    } else {
      std::lock_guard lk(index_->mutex());
      auto hit = index_->lookup(req.output_path, canonical(req.output_path), *video_id);
      p.present = hit.path;
      index_changed = index_changed || hit.changed;
    }

    DownloadEntry& entry = p.entry;
    entry.request = req;
    entry.request.title = title;
    entry.video_id = video_id;
    DownloadRecord& rec = entry.record;
    rec.id = req.id;
    rec.url = req.url;
    rec.title = title;
    rec.format = req.format;
    rec.quality = req.quality;
    // Apart by a microsecond each, so that the list keeps the order they came in.
    rec.created_at = now + std::chrono::microseconds(i);
    if (p.present) {
      rec.status = DownloadStatus::Skipped;
      rec.progress = 100;
      rec.file_path = *p.present;
      rec.completed_at = now;
    } else {
      const std::string base = !stem.empty() ? placed(stem) : (video_id ? placed(*video_id) : unnamed);
      entry.reservation =
          std::make_shared<FileNameReservation>(index_->reserve_file_name(req.output_path, canonical(req.output_path), base, ext));
      entry.stem = entry.reservation->stem();
      rec.progress = 0;
    }
    prepared.push_back(std::move(p));
  }
  if (index_changed) index_->save();

  // Into the table, in the order they came; a later request with the id of
  // an earlier one replaces it, as a second start would.
  std::vector<std::pair<std::string, std::string>> skipped;  // id, file
  // Of the skipped ones, whose lists are rewritten: the folder, and whether its list is newest first.
  std::vector<std::pair<std::string, bool>> playlist_folders;
  {
    auto entries = co_await table_->lock();
    auto senders = co_await senders_->lock();
    for (Prepared& p : prepared) {
      const std::string id = p.entry.record.id;
      if (p.present) {
        // A run still going under this id is replaced, and so cancelled.
        if (auto it = senders->find(id); it != senders->end()) {
          it->second->set();
          senders->erase(it);
        }
        if (p.entry.request.playlist) {
          playlist_folders.emplace_back(p.entry.request.output_path, !p.entry.request.playlist->numbered);
        }
        (*entries)[id] = std::move(p.entry);
        skipped.emplace_back(id, *p.present);
        answers[p.at] = id;
        continue;
      }
      auto& slot = (*entries)[id];
      DownloadEntry replaced = std::exchange(slot, std::move(p.entry));
      auto launched = launch(*entries, id, *senders);
      if (!launched) {
        slot = std::move(replaced);
        answers[p.at] = launched.error();
        continue;
      }
      answers[p.at] = id;
    }
  }
  if (!prepared.empty()) persist();
  if (events_) {
    for (const auto& [id, file] : skipped) events_->emit(event_name::download_skipped, skipped_payload(id, file));
  }
  std::sort(playlist_folders.begin(), playlist_folders.end());
  playlist_folders.erase(std::unique(playlist_folders.begin(), playlist_folders.end()), playlist_folders.end());
  for (const auto& [folder, newest_first] : playlist_folders) rewrite_playlist_file(folder, newest_first);
  co_return answers;
}

asio::awaitable<Result<void>> Downloads::resume(std::string id) {
  auto self = shared_from_this();
  if (tasks_->stopping()) co_return make_error("Larkspur is closing");
  {
    auto entries = co_await table_->lock();
    auto senders = co_await senders_->lock();
    auto it = entries->find(id);
    if (it == entries->end() || !visible(it->second)) co_return make_error("No download with id " + id);
    DownloadEntry& entry = it->second;
    switch (entry.record.status) {
      case DownloadStatus::Pending:
      case DownloadStatus::Downloading:
        co_return make_error("Download " + id + " is already running");
      case DownloadStatus::Completed:
      case DownloadStatus::Skipped:
        co_return make_error("Download " + id + " has already finished");
      default:
        break;
    }
    if (!entry.reservation) {
      // Its own name again when free, so yt-dlp continues its partial file;
      // else the next free one.
      const std::string ext = output_extension(entry.request.format);
      auto held = index_->reserve_exact_name(entry.request.output_path, entry.stem, ext);
      if (!held) held = index_->reserve_file_name(entry.request.output_path, entry.stem, ext);
      entry.reservation = std::make_shared<FileNameReservation>(std::move(*held));
      entry.stem = entry.reservation->stem();
    }
    auto launched = launch(*entries, id, *senders);
    if (!launched) co_return launched.error();
  }
  persist();
  co_return Result<void>{};
}

std::vector<fs::path> leftover_files(const std::string& output_path, const std::string& stem, std::string_view ext) {
  std::vector<fs::path> found;
  if (stem.empty()) return found;
  const fs::path work = fs::path(output_path) / YTDLP_WORK_FOLDER;
  static constexpr std::string_view kKnown[] = {"mp4", "webm", "m4a", "mp3", "opus", "mkv", "ogg", "aac", "flac",
                                                "wav", "webp", "jpg", "png", "part", "ytdl", "temp"};
  std::error_code ec;
  for (fs::directory_iterator it(work, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().native();
    if (!name.starts_with(stem + ".") || !it->is_regular_file(ec)) continue;
    const std::string rest = name.substr(stem.size() + 1);
    const std::string token = rest.substr(0, rest.find('.'));
    bool ours = token == ext || std::find(std::begin(kKnown), std::end(kKnown), token) != std::end(kKnown);
    // yt-dlp's per-format pieces: "f137", "f251-drc", ...
    if (!ours && token.size() > 1 && token[0] == 'f') {
      ours = std::all_of(token.begin() + 1, token.end(),
                         [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_'; });
    }
    if (ours) found.push_back(it->path());
  }
  return found;
}

asio::awaitable<Result<void>> Downloads::remove(std::string id, bool delete_files) {
  auto self = shared_from_this();
  std::vector<fs::path> leftovers;
  {
    auto entries = co_await table_->lock();
    auto it = entries->find(id);
    if (it == entries->end() || !visible(it->second)) co_return make_error("No download with id " + id);
    const DownloadEntry& entry = it->second;
    if (entry.record.status == DownloadStatus::Pending || entry.record.status == DownloadStatus::Downloading)
      co_return make_error("Download " + id + " is running; cancel it first");
    // Only partial files in yt-dlp's work folder; a finished file never.
    if (delete_files && entry.record.status != DownloadStatus::Completed &&
        entry.record.status != DownloadStatus::Skipped)
      leftovers = leftover_files(entry.request.output_path, entry.stem, output_extension(entry.request.format));
    const std::string folder = entry.request.output_path;
    entries->erase(it);  // its output name is free again
    for (const auto& p : leftovers) {
      std::error_code ec;
      fs::remove(p, ec);
      if (ec) log_line(log_prefix::app, "could not delete " + path_text(p) + ": " + ec.message());
    }
    remove_idle_work_folder(*entries, folder);
  }
  persist();
  co_return Result<void>{};
}

asio::awaitable<Result<void>> Downloads::cancel(std::string id) {
  auto self = shared_from_this();
  std::shared_ptr<AsyncEvent> sender;
  {
    auto senders = co_await senders_->lock();
    auto it = senders->find(id);
    if (it != senders->end()) {
      sender = std::move(it->second);
      senders->erase(it);
    }
  }
  if (!sender) co_return make_error("No active download with id " + id);
  sender->set();
  co_return Result<void>{};
}

asio::awaitable<ojson> Downloads::list() {
  auto self = shared_from_this();
  std::vector<const DownloadRecord*> sorted;
  ojson out = ojson::array();
  auto entries = co_await table_->lock();
  sorted.reserve(entries->size());
  // Each folder is looked at once, however many downloads it holds.
  std::unordered_map<std::string, bool> inside;
  for (const auto& [id, entry] : *entries) {
    if (confined_to_) {
      auto [at, fresh] = inside.try_emplace(entry.request.output_path, false);
      if (fresh) at->second = visible(entry);
      if (!at->second) continue;
    }
    sorted.push_back(&entry.record);
  }
  // Oldest first, as the downloads were started.
  std::sort(sorted.begin(), sorted.end(), [](const DownloadRecord* a, const DownloadRecord* b) {
    return a->created_at != b->created_at ? a->created_at < b->created_at : a->id < b->id;
  });
  for (const DownloadRecord* rec : sorted) out.push_back(to_json(*rec));
  co_return out;
}

asio::awaitable<std::optional<fs::path>> Downloads::completed_file(std::string id) {
  auto self = shared_from_this();
  auto entries = co_await table_->lock();
  auto it = entries->find(id);
  if (it == entries->end() || !visible(it->second)) co_return std::nullopt;
  const DownloadRecord& rec = it->second.record;
  if (rec.status != DownloadStatus::Completed || !rec.file_path || rec.file_path->empty()) co_return std::nullopt;
  co_return fs::path(*rec.file_path);
}

bool Downloads::stop(std::chrono::milliseconds limit) {
  const bool all_ended = tasks_->stop_all(limit);
  if (!all_ended) {
    log_line(log_prefix::app, std::to_string(tasks_->live()) + " download task(s) did not end in time at shutdown");
  }
  // The table as it is now, paused downloads and all, written once more.
  auto flushing = asio::co_spawn(runtime_.executor(), store_->flush(table_, runtime_.blocking_pool()), asio::use_future);
  if (flushing.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
    log_line(log_prefix::app, "downloads.json was not written at shutdown in time");
  }
  return all_ended;
}

}  // namespace lk
