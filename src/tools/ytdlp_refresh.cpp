/*
 * Tries to get a newer or first managed yt-dlp after a download has failed, and tells the caller
 * what came of it. Calls take turns on a shared locked state that remembers the last attempt and
 * the last change. A call may end early on that state; otherwise it updates the managed copy if
 * that is the one in use, or tries to install it.
 */
#include "tools/ytdlp_refresh.hpp"

#include "core/log.hpp"
#include "core/paths.hpp"

namespace lk {

namespace asio = boost::asio;

std::string recovery_text(RefreshOutcome o) {
  switch (o) {
    case RefreshOutcome::Updated:
      return "Updated yt-dlp and retried";
    case RefreshOutcome::Installed:
      return "Installed Larkspur's own yt-dlp and retried";
    default:
      return {};
  }
}

YtdlpRefresher::YtdlpRefresher(std::function<ToolEnv()> env, Clock::duration interval)
    : env_(std::move(env)), interval_(interval) {}

asio::awaitable<RefreshOutcome> YtdlpRefresher::refresh(Clock::time_point run_started) {
  auto state_owner = state_;  // alive while this waits its turn
  auto state = co_await state_owner->lock();
  const ToolEnv env = env_();
  if (env.custom_ytdlp) co_return RefreshOutcome::UsersOwn;
  // A run begun at 10:00 that failed after a change at 10:02 used the old copy, so it gets that
  // change's outcome without another attempt.
  if (state->last_change && *state->last_change >= run_started) co_return state->last_change_kind;
  const auto now = Clock::now();
  if (state->last_attempt && now - *state->last_attempt < interval_) co_return RefreshOutcome::NotNow;
  // Set before the work starts, so failed attempts also count towards the interval.
  state->last_attempt = now;

  RefreshOutcome outcome = RefreshOutcome::Failed;
  auto managed = tool_path(Tool::YtDlp, env.roots);
  // The two paths are equal only when the managed file exists, as resolve_ytdlp_path otherwise
  // falls back to a system copy.
  const bool managed_in_use = managed && resolve_ytdlp_path(env.roots, std::nullopt) == path_text(*managed);
  if (managed_in_use) {
    auto checking = check_for_ytdlp_update(env);
    auto check = co_await std::move(checking);
    if (!check) {
      log_line(log_prefix::ytdlp_manager, "yt-dlp update check after a failed download: " + check.error().chain());
    } else if (!check->has_update) {
      outcome = RefreshOutcome::NothingNewer;
    } else {
      auto applying = apply_ytdlp_update(env);
      auto applied = co_await std::move(applying);
      if (applied) {
        log_line(log_prefix::ytdlp_manager, "yt-dlp updated to " + *applied + " after a failed download");
        outcome = RefreshOutcome::Updated;
      } else {
        log_line(log_prefix::ytdlp_manager, "yt-dlp update after a failed download: " + applied.error().chain());
      }
    }
  } else {
    // The system's copy (or none) was in use: the managed install failed at
    // start-up; one more try.
    auto ensuring = ensure_ytdlp(env);
    auto ensured = co_await std::move(ensuring);
    if (ensured && ensured->source == "managed") {
      log_line(log_prefix::ytdlp_manager, "installed the managed yt-dlp " + ensured->version + " after a failed download");
      outcome = RefreshOutcome::Installed;
    } else if (!ensured) {
      log_line(log_prefix::ytdlp_manager, "yt-dlp install after a failed download: " + ensured.error().chain());
    }
  }
  if (ytdlp_changed(outcome)) {
    // Takes the time again rather than reusing now, so runs that started while the update was in
    // progress also count as older than the change.
    state->last_change = Clock::now();
    state->last_change_kind = outcome;
  }
  co_return outcome;
}

}  // namespace lk
