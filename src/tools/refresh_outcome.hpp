// How an attempt to bring yt-dlp up to date after a failed download ended
// (see YtdlpRefresher), for the downloads that act on it.
#pragma once

#include <string>

namespace lk {

enum class RefreshOutcome {
  Updated,       // the managed yt-dlp was replaced by a newer release
  Installed,     // the managed yt-dlp now exists, where the system's was in use
  NothingNewer,  // the managed yt-dlp is the latest
  UsersOwn,      // the yt-dlp set in Settings: never touched
  Failed,        // the check or the download did not work
  NotNow,        // tried within the last hour, with nothing changed since the run began
};

// Whether a run may go again: yt-dlp is another than the one it ran.
inline bool ytdlp_changed(RefreshOutcome o) { return o == RefreshOutcome::Updated || o == RefreshOutcome::Installed; }

// The row's note for a retry after it ("Updated yt-dlp and retried").
std::string recovery_text(RefreshOutcome o);

}  // namespace lk
