// What kind of failure ended a yt-dlp run, decided once from yt-dlp's own
// error lines (or Larkspur's own text), and what the user can do about it.
// The kind travels with the error (Error::kind) and is never worked out
// again from the text later.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lk {

enum class FailureKind {
  Unavailable,     // removed, never existed, account closed
  Private,
  SignInRequired,  // an age check, members only
  BotCheck,        // "Sign in to confirm you're not a bot"
  Forbidden,       // HTTP 403
  GeoBlocked,
  Network,
  DiskFull,
  NotWritable,
  Ffmpeg,
  YtdlpOutdated,   // an extractor or signature error
  Other,
};

// The wire names: "unavailable", "private", "signInRequired", "botCheck",
// "forbidden", "geoBlocked", "network", "diskFull", "notWritable", "ffmpeg",
// "ytdlpOutdated", "other".
std::string_view failure_name(FailureKind kind);
std::optional<FailureKind> failure_from_name(std::string_view name);

// The kind the lines say, the first rule of the table that any line meets;
// Other when none does.
FailureKind classify_failure(const std::vector<std::string>& lines);
FailureKind classify_failure(std::string_view text);

// A system error while preparing a run: a full disk or a folder Larkspur may
// not write to; Other for anything else.
FailureKind failure_of_os_error(int errno_value);

// One plain sentence and the next step. The disk and folder kinds name
// `folder` when it is known.
std::string failure_hint(FailureKind kind, std::string_view folder = {});

// Whether a newer yt-dlp may cure it: a bot check, a 403, an extractor or
// signature error.
bool newer_ytdlp_may_help(FailureKind kind);

// Added to the hint when the yt-dlp is one the user set in Settings.
inline constexpr std::string_view kOwnYtdlpHint =
    "The yt-dlp set in Settings is yours: Larkspur does not update it.";

}  // namespace lk
