// The download tasks the manager has started and not yet ended, each with
// its cancel signal. Every task is owned here from its start to its end, so
// that shutdown can stop them all and wait until each has finished, instead
// of leaving them suspended inside a stopped runtime.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "core/async_sync.hpp"

namespace lk {

class DownloadTasks {
 public:
  static std::shared_ptr<DownloadTasks> create() { return std::make_shared<DownloadTasks>(); }

  // Registers a new run with its cancel signal and returns the run's tag
  // (never 0); nothing once stopping has begun.
  std::optional<std::uint64_t> enter(std::shared_ptr<AsyncEvent> cancel);
  // The run has ended (its task frame is gone).
  void leave(std::uint64_t run);
  // Whether shutdown, rather than a user, cancelled the run.
  bool stopped_by_shutdown(std::uint64_t run) const;
  bool stopping() const;

  // Refuses new runs, cancels every registered one, and waits until all have
  // left or `limit` passed; true when none is left.
  bool stop_all(std::chrono::milliseconds limit);

  std::size_t live() const;

 private:
  mutable std::mutex m_;
  std::condition_variable idle_;
  std::unordered_map<std::uint64_t, std::shared_ptr<AsyncEvent>> running_;
  std::unordered_set<std::uint64_t> stopped_;
  std::uint64_t last_run_ = 0;
  bool stopping_ = false;
};

}  // namespace lk
