/*
 * Carries a download from request to final event. start_download settles the title and looks for a
 * file already present; if there is none, it reserves a name, stores a pending record and a cancel
 * event, and spawns run_job. run_job waits for a slot or a cancel, runs yt-dlp through the
 * services, then settles the record, the event and the index. cancel_download only sets the cancel
 * event and leaves the rest to run_job. The records and the cancel events are shared between
 * tasks, each map behind its own async lock.
 */
#include "downloads/download_manager.hpp"

#include <algorithm>
#include <chrono>
#include <mutex>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>

#include "app/events.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"
#include "discovery/link_rules.hpp"
#include "discovery/video_info.hpp"
#include "discovery/video_queries.hpp"

namespace lk {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

namespace {

using Clock = std::chrono::system_clock;
using Downloads = std::unordered_map<std::string, DownloadRecord>;

bool path_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::status(p, ec));
}

// Applies progress reports to one download's record in the order they came.
// Reports arriving while an update is in flight are coalesced into the
// latest, so the record never goes backwards and never waits on the runner.
class ProgressApplier : public std::enable_shared_from_this<ProgressApplier> {
 public:
  ProgressApplier(AppContext& ctx, std::string id) : ctx_(ctx), downloads_(ctx.state.downloads), id_(std::move(id)) {}

  void push(const ProgressUpdate& u) {
    {
      std::lock_guard lk(m_);
      // Overwrites a report not yet taken: if 20 and 30 arrive while the drain waits to store 10,
      // the record gets 10 and then 30.
      pending_ = u;
      if (running_) return;
      running_ = true;
    }
    // Outside the lock: the task may start running on this very thread.
    asio::co_spawn(ctx_.runtime.executor(), drain(shared_from_this()), asio::detached);
  }

 private:
  static asio::awaitable<void> drain(std::shared_ptr<ProgressApplier> self) {
    for (;;) {
      ProgressUpdate u;
      {
        std::lock_guard lk(self->m_);
        if (!self->pending_) {
          // Cleared under the same lock that found nothing pending, so a later push starts a new
          // drain and no report is stranded.
          self->running_ = false;
          co_return;
        }
        u = std::move(*self->pending_);
        self->pending_.reset();
      }
      // m_ is already free here; a std::mutex must not be held across a co_await, which may resume
      // on another thread.
      auto records = co_await self->downloads_->lock();
      auto it = records->find(self->id_);
      // A report applied after the run has ended must not turn a finished record back to
      // Downloading.
      if (it != records->end() && (it->second.status == DownloadStatus::Pending ||
                                   it->second.status == DownloadStatus::Downloading)) {
        it->second.progress = u.progress;
        it->second.speed = u.speed;
        it->second.eta = u.eta;
        it->second.status = DownloadStatus::Downloading;
      }
    }
  }

  AppContext& ctx_;
  std::shared_ptr<AsyncGuarded<Downloads>> downloads_;
  std::string id_;
  std::mutex m_;
  std::optional<ProgressUpdate> pending_;
  bool running_ = false;
};

// Removes the id's cancel sender, but only when it is still this run's own:
// a newer download reusing the id keeps its sender.
asio::awaitable<void> drop_own_sender(AppState& st, const std::string& id, const std::shared_ptr<AsyncEvent>& own) {
  auto senders = co_await st.cancel_senders->lock();
  auto it = senders->find(id);
  if (it != senders->end() && it->second == own) senders->erase(it);
}

struct Job {
  std::string id;
  std::string output_path;
  std::optional<std::string> video_id;
  DownloadRequest request;
  FileNameReservation reservation;
  std::shared_ptr<AsyncEvent> cancel;
};

asio::awaitable<void> run_job(AppContext& ctx, Job job,
                              std::shared_ptr<const DownloadServices> services) {
  AppState st = ctx.state;  // shared references, alive as long as this task
  auto events = ctx.events;

  std::optional<SemaphorePermit> permit;
  {
    auto slot_wait = st.download_slots->acquire();
    auto cancel_wait = job.cancel->wait();
    // The first wait to finish wins and the other is cancelled; index 0 is the slot, 1 the cancel.
    // start_download spawns this on a strand of its own, so the handlers of the two waits do not
    // run at once.
    auto either = std::move(slot_wait) || std::move(cancel_wait);
    auto first = co_await std::move(either);
    if (first.index() == 0) permit.emplace(std::move(std::get<0>(first)));
  }
  if (!permit) {
    co_await drop_own_sender(st, job.id, job.cancel);
    {
      auto records = co_await st.downloads->lock();
      if (auto it = records->find(job.id); it != records->end()) it->second.status = DownloadStatus::Cancelled;
    }
    events->emit(event_name::download_cancelled, cancelled_payload(job.id));
    co_return;  // the reservation goes with the job
  }

  auto applier = std::make_shared<ProgressApplier>(ctx, job.id);
  // The event goes out at once, while the record is updated in a separate task, so the runner does
  // not wait for the records lock.
  ProgressSink sink = [events, applier, id = job.id](const ProgressUpdate& u) {
    events->emit(event_name::download_progress, progress_payload(id, u.progress, u.speed, u.eta, u.stage));
    applier->push(u);
  };
  Result<DownloadOutcome> outcome = make_error("Download did not run");
  // An exception becomes an ordinary failure, so the code below still removes the sender, sends a
  // final event and frees the slot.
  try {
    // Each awaited call is made in its own statement (g++ 12 would destroy
    // argument temporaries of a co_await expression twice).
    auto run = services->run(job.request, sink, job.cancel);
    outcome = co_await std::move(run);
  } catch (const std::exception& e) {
    outcome = make_error(std::string("Download failed: ") + e.what());
  }

  // From here on a cancel is answered with an error instead of setting an event no run listens to.
  co_await drop_own_sender(st, job.id, job.cancel);
  std::optional<std::string> recorded_name;
  {
    // The lock is held while the event is emitted, so a reader that reacts with get_downloads
    // finds the record already settled.
    auto records = co_await st.downloads->lock();
    DownloadRecord* rec = nullptr;
    if (auto it = records->find(job.id); it != records->end()) rec = &it->second;
    if (!outcome.ok()) {
      const std::string& err = outcome.error().message();
      // The error text decides: "Cancelled" anywhere in it means a cancel, anything else a
      // failure.
      if (err.find("Cancelled") != std::string::npos) {
        if (rec) rec->status = DownloadStatus::Cancelled;
        events->emit(event_name::download_cancelled, cancelled_payload(job.id));
      } else {
        if (rec) {
          rec->status = DownloadStatus::Failed;
          rec->error = err;
        }
        events->emit(event_name::download_error, error_payload(job.id, err));
      }
    } else {
      const DownloadOutcome& r = outcome.value();
      if (rec) {
        rec->status = r.skipped ? DownloadStatus::Skipped : DownloadStatus::Completed;
        rec->file_path = r.path;
        rec->progress = 100;
        rec->completed_at = Clock::now();
      }
      if (r.skipped) {
        events->emit(event_name::download_skipped, skipped_payload(job.id, r.path));
      } else {
        events->emit(event_name::download_complete, complete_payload(job.id, r.path));
      }
      fs::path p(r.path);
      // Only valid UTF-8 is recorded, because save serializes strictly and one bad name would keep
      // every entry from being written.
      if (p.has_filename() && is_valid_utf8(p.filename().native())) recorded_name = p.filename().native();
    }
  }
  if (job.video_id && recorded_name) {
    {
      // The braces end the lock before save, which takes the same non-recursive mutex and would
      // otherwise deadlock.
      std::lock_guard lk(st.download_index->mutex());
      st.download_index->record(job.output_path, *job.video_id, *recorded_name);
    }
    st.download_index->save();
  }
  permit.reset();
  job.reservation.release();
}

}  // namespace

std::string output_extension(std::string_view format) {
  const std::string f = ascii_lower(format);
  if (f == "mp3" || f == "m4a" || f == "mkv" || f == "opus" || f == "webm") return f;
  return "mp4";
}

std::shared_ptr<const DownloadServices> standard_download_services(YtdlpLookup lookup) {
  auto s = std::make_shared<DownloadServices>();
  s->resolve_ytdlp = lookup.ytdlp;
  // This lambda is itself a coroutine, and its captures live in the closure, not in the
  // coroutine's frame. The services object must therefore outlive the awaited call; start_download
  // holds its shared_ptr throughout.
  s->fetch_title = [lookup](std::string url) -> asio::awaitable<Result<std::string>> {
    auto query = run_ytdlp_json(video_info_query(std::move(url)), lookup);
    auto info = co_await std::move(query);
    if (!info) co_return info.error();
    co_return video_info_from_ytdlp(info.value()).title;
  };
  s->run = [lookup](DownloadRequest req, ProgressSink sink,
                    std::shared_ptr<AsyncEvent> cancel) -> asio::awaitable<Result<DownloadOutcome>> {
    return run_download(std::move(req), std::move(sink), std::move(cancel), lookup);
  };
  return s;
}

asio::awaitable<Result<std::string>> start_download(AppContext& ctx, StartRequest req,
                                                    std::shared_ptr<const DownloadServices> services) {
  AppState st = ctx.state;
  const std::string ytdlp = services->resolve_ytdlp();

  std::string title;
  // A title of white space alone counts as none. A failed fetch returns before a record or
  // reservation exists, so no event is sent for it.
  if (req.title && !trim_unicode(*req.title).empty()) {
    title = *req.title;
  } else {
    auto query = services->fetch_title(req.url);
    auto fetched = co_await std::move(query);
    if (!fetched) co_return make_error("Failed to get video info: " + fetched.error().message());
    title = std::move(fetched).value();
  }

  const std::optional<std::string> video_id = extract_video_id(req.url);
  const std::string stem = clean_title(title);
  const std::string ext = output_extension(req.format);

  std::optional<std::string> present;
  // Without a video id the index has no key, so a file of the expected name counts as present:
  // stem "Talk" as mp3 looks for Talk.mp3. With an id only the index counts, and an unrelated file
  // of that name leads to a numbered one.
  if (!video_id) {
    const std::string name = (stem.empty() ? req.id : stem) + "." + ext;
    fs::path candidate = fs::path(req.output_path) / name;
    if (path_exists(candidate)) present = path_text(candidate);
  } else {
    bool changed = false;
    {
      std::lock_guard lk(st.download_index->mutex());
      auto hit = st.download_index->lookup(req.output_path, *video_id);
      present = hit.path;
      changed = hit.changed;
    }
    if (changed) st.download_index->save();
  }

  const auto now = Clock::now();
  DownloadRecord rec;
  rec.id = req.id;
  rec.url = req.url;
  rec.title = title;
  rec.format = req.format;
  rec.quality = req.quality;
  rec.created_at = now;

  // Nothing is reserved and no task starts; the record goes straight to Skipped and this call
  // sends the final event itself.
  if (present) {
    rec.status = DownloadStatus::Skipped;
    rec.progress = 100;
    rec.file_path = *present;
    rec.completed_at = now;
    {
      auto records = co_await st.downloads->lock();
      (*records)[req.id] = rec;
    }
    ctx.events->emit(event_name::download_skipped, skipped_payload(req.id, *present));
    co_return req.id;
  }

  const std::string base = !stem.empty() ? stem : (video_id ? *video_id : req.id);
  FileNameReservation reservation = st.download_index->reserve_file_name(req.output_path, base, ext);
  // Only the stem is fixed by the reservation; yt-dlp fills in the extension.
  const std::string output_template = req.output_path + "/" + reservation.stem() + ".%(ext)s";

  rec.status = DownloadStatus::Pending;
  rec.progress = 0;
  {
    auto records = co_await st.downloads->lock();
    (*records)[req.id] = rec;
  }

  // Registered before the task is spawned, so a cancel can reach a download that is still queued.
  auto cancel = AsyncEvent::create();
  {
    auto senders = co_await st.cancel_senders->lock();
    auto& slot = (*senders)[req.id];
    // A sender replaced by a reused id is dropped, which cancels its run.
    if (slot) slot->set();
    slot = cancel;
  }

  Job job;
  job.id = req.id;
  job.output_path = req.output_path;
  job.video_id = video_id;
  job.request.url = req.url;
  job.request.format = req.format;
  job.request.quality = req.quality;
  job.request.audio_quality = req.audio_quality;
  job.request.embed_thumbnail = req.embed_thumbnail;
  job.request.embed_metadata = req.embed_metadata;
  job.request.output_template = output_template;
  job.request.ytdlp_path = ytdlp;
  job.reservation = std::move(reservation);
  job.cancel = cancel;

  // The context lives as long as the process; the task holds its own
  // references to the shared state.
  asio::co_spawn(asio::make_strand(ctx.runtime.context()), run_job(ctx, std::move(job), std::move(services)),
                 asio::detached);
  // Success here means only that the download was queued; how it ends is told by events.
  co_return req.id;
}

asio::awaitable<Result<void>> cancel_download(AppContext& ctx, std::string id) {
  std::shared_ptr<AsyncEvent> sender;
  {
    auto senders = co_await ctx.state.cancel_senders->lock();
    auto it = senders->find(id);
    if (it != senders->end()) {
      // Taking the sender out makes a second cancel of the same run return the error below. The
      // record is left alone here; run_job marks it when it stops.
      sender = std::move(it->second);
      senders->erase(it);
    }
  }
  if (!sender) co_return make_error("No active download with id " + id);
  sender->set();
  co_return Result<void>{};
}

asio::awaitable<ojson> get_downloads(AppContext& ctx) {
  ojson list = ojson::array();
  // One lock covers the whole walk, so the list shows a single moment; with no downloads it is an
  // empty array.
  auto records = co_await ctx.state.downloads->lock();
  for (const auto& [id, rec] : *records) list.push_back(to_json(rec));
  co_return list;
}

}  // namespace lk
