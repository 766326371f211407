/*
 * Tracks running downloads under one mutex so that shutdown can end them together. Each run lasts
 * from enter to leave. stop_all turns new runs away, signals the rest and sleeps on idle_ until
 * running_ is empty or time is up.
 */
#include "downloads/download_tasks.hpp"

#include <vector>

namespace lk {

std::optional<std::uint64_t> DownloadTasks::enter(std::shared_ptr<AsyncEvent> cancel) {
  std::lock_guard lk(m_);
  if (stopping_) return std::nullopt;
  const std::uint64_t run = ++last_run_;
  running_.emplace(run, std::move(cancel));
  return run;
}

void DownloadTasks::leave(std::uint64_t run) {
  {
    std::lock_guard lk(m_);
    running_.erase(run);
  }
  idle_.notify_all();
}

bool DownloadTasks::stopped_by_shutdown(std::uint64_t run) const {
  std::lock_guard lk(m_);
  return stopped_.count(run) != 0;
}

bool DownloadTasks::stopping() const {
  std::lock_guard lk(m_);
  return stopping_;
}

bool DownloadTasks::stop_all(std::chrono::milliseconds limit) {
  std::vector<std::shared_ptr<AsyncEvent>> signals;
  {
    std::lock_guard lk(m_);
    stopping_ = true;
    for (auto& [run, cancel] : running_) {
      // A run its user cancelled already ends as cancelled.
      if (!cancel->is_set()) stopped_.insert(run);
      signals.push_back(cancel);
    }
  }
  // Signalled without m_, since a woken task may call stopped_by_shutdown or leave, which lock it.
  for (auto& s : signals) s->set();
  std::unique_lock lk(m_);
  return idle_.wait_for(lk, limit, [&] { return running_.empty(); });
}

std::size_t DownloadTasks::live() const {
  std::lock_guard lk(m_);
  return running_.size();
}

}  // namespace lk
