// A second chance for a download that failed the way an old yt-dlp fails (a
// bot check, HTTP 403, an extractor or signature error): bring Larkspur's own
// yt-dlp up to date, or install it when the system's copy was in use, at
// most once an hour, so the download can be run once more.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/async_sync.hpp"
#include "tools/provisioning.hpp"
#include "tools/refresh_outcome.hpp"

namespace lk {

class YtdlpRefresher {
 public:
  using Clock = std::chrono::steady_clock;

  // `env` is asked for each attempt, so the settings in effect then count.
  explicit YtdlpRefresher(std::function<ToolEnv()> env, Clock::duration interval = std::chrono::hours(1));

  // For a run that started at `run_started`: when yt-dlp changed since then
  // (another download's refresh), says so without trying again; otherwise
  // tries, unless it tried less than the interval ago. Attempts take turns.
  boost::asio::awaitable<RefreshOutcome> refresh(Clock::time_point run_started);

 private:
  struct State {
    std::optional<Clock::time_point> last_attempt;
    std::optional<Clock::time_point> last_change;
    RefreshOutcome last_change_kind = RefreshOutcome::Updated;
  };
  std::function<ToolEnv()> env_;
  Clock::duration interval_;
  std::shared_ptr<AsyncGuarded<State>> state_ = std::make_shared<AsyncGuarded<State>>();
};

}  // namespace lk
