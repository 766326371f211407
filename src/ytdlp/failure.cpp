/*
 * Sorts a failed download into one FailureKind and turns that kind into what the rest of the
 * program needs: a fixed name, a hint for the user, and whether a newer yt-dlp is worth trying.
 * Kinds come from two sources, yt-dlp's text through an ordered phrase table and the system's
 * error numbers through a switch. The download runner stores the kind's name in its Error, and
 * failure_from_name leads back from such a name to the kind. The functions keep no state between
 * calls; the tables are constant.
 */
#include "ytdlp/failure.hpp"

#include <cerrno>

#include "core/text.hpp"

namespace lk {
namespace {

struct Name {
  FailureKind kind;
  std::string_view name;
};

// One table serves both directions, so a name read back gives the kind it came from. A kind
// without a row here would be named "other" and lose its identity on the way back.
constexpr Name kNames[] = {
    {FailureKind::Unavailable, "unavailable"}, {FailureKind::Private, "private"},
    {FailureKind::SignInRequired, "signInRequired"}, {FailureKind::BotCheck, "botCheck"},
    {FailureKind::Forbidden, "forbidden"}, {FailureKind::GeoBlocked, "geoBlocked"},
    {FailureKind::Network, "network"}, {FailureKind::DiskFull, "diskFull"},
    {FailureKind::NotWritable, "notWritable"}, {FailureKind::Ffmpeg, "ffmpeg"},
    {FailureKind::YtdlpOutdated, "ytdlpOutdated"}, {FailureKind::Other, "other"},
};

struct Rule {
  // Must be written in lower case: classify_failure lowers the searched text but not these words,
  // so "HTTP Error 403" here would never match.
  std::string_view words;  // compared without regard to case
  FailureKind kind;
};

// First match wins, so the more telling phrases come first: the bot check
// also says "Sign in" and "--cookies", a full disk also breaks ffmpeg, and
// an age check also says "unavailable".
constexpr Rule kRules[] = {
    {"no space left on device", FailureKind::DiskFull},
    {"disk quota exceeded", FailureKind::DiskFull},
    {"read-only file system", FailureKind::NotWritable},
    {"permission denied", FailureKind::NotWritable},
    {"could not create yt-dlp temp dir", FailureKind::NotWritable},
    {"not a bot", FailureKind::BotCheck},
    {"sign in to confirm your age", FailureKind::SignInRequired},
    {"age-restricted", FailureKind::SignInRequired},
    {"inappropriate for some users", FailureKind::SignInRequired},
    {"members-only", FailureKind::SignInRequired},
    {"available to this channel's members", FailureKind::SignInRequired},
    {"private video", FailureKind::Private},
    {"not made this video available in your country", FailureKind::GeoBlocked},
    {"not available from your location", FailureKind::GeoBlocked},
    {"geo restriction", FailureKind::GeoBlocked},
    {"geo-restricted", FailureKind::GeoBlocked},
    {"unable to extract nsig", FailureKind::YtdlpOutdated},
    {"nsig extraction failed", FailureKind::YtdlpOutdated},
    {"signature extraction failed", FailureKind::YtdlpOutdated},
    {"unable to extract", FailureKind::YtdlpOutdated},
    {"http error 403", FailureKind::Forbidden},
    {"403: forbidden", FailureKind::Forbidden},
    {"video unavailable", FailureKind::Unavailable},
    {"this video is unavailable", FailureKind::Unavailable},
    {"this video has been removed", FailureKind::Unavailable},
    {"this video is no longer available", FailureKind::Unavailable},
    {"has been terminated", FailureKind::Unavailable},
    {"http error 404", FailureKind::Unavailable},
    {"temporary failure in name resolution", FailureKind::Network},
    {"name or service not known", FailureKind::Network},
    {"failed to resolve", FailureKind::Network},
    {"timed out", FailureKind::Network},
    {"network is unreachable", FailureKind::Network},
    {"no route to host", FailureKind::Network},
    {"connection refused", FailureKind::Network},
    {"connection reset", FailureKind::Network},
    {"unable to connect to proxy", FailureKind::Network},
    {"ffprobe and ffmpeg not found", FailureKind::Ffmpeg},
    {"ffmpeg not found", FailureKind::Ffmpeg},
    {"ffmpeg is required", FailureKind::Ffmpeg},
    {"postprocessing:", FailureKind::Ffmpeg},
    {"conversion failed", FailureKind::Ffmpeg},
    {"sign in to", FailureKind::SignInRequired},
    {"--cookies", FailureKind::SignInRequired},
};

// Made to fit inside a sentence: /srv/music comes back in double quotes, an empty folder as plain
// words without them.
std::string folder_words(std::string_view folder) {
  return folder.empty() ? std::string("the download folder") : "\"" + std::string(folder) + "\"";
}

}  // namespace

// The view points at a string literal, so it stays valid for the whole run.
std::string_view failure_name(FailureKind kind) {
  for (const auto& n : kNames)
    if (n.kind == kind) return n.name;
  return "other";
}

// The match is exact, case included: "botCheck" is found, "botcheck" is not. Nothing is returned
// for an unknown name, which keeps it apart from a real "other".
std::optional<FailureKind> failure_from_name(std::string_view name) {
  for (const auto& n : kNames)
    if (n.name == name) return n.kind;
  return std::nullopt;
}

FailureKind classify_failure(std::string_view text) {
  // yt-dlp writes "you’re" with a typographic apostrophe; the rules are plain.
  const std::string lower = ascii_lower(text);
  // The order of the rules decides, not the place in the text. "Sign in to confirm you're not a
  // bot" holds both "not a bot" and "sign in to"; the first stands higher in the table, so the
  // result is BotCheck.
  for (const auto& rule : kRules)
    if (lower.find(rule.words) != std::string::npos) return rule.kind;
  return FailureKind::Other;
}

// The lines are searched as one text, so a rule high in the table wins whichever line it matches.
// With "HTTP Error 403: Forbidden" followed by "No space left on device" the answer is DiskFull,
// though the 403 came first. No lines at all give Other.
FailureKind classify_failure(const std::vector<std::string>& lines) {
  std::string all;
  for (const auto& l : lines) {
    all += l;
    // The line break keeps a phrase from forming across two lines, such as one ending in "timed "
    // and the next beginning with "out".
    all += '\n';
  }
  return classify_failure(all);
}

// Used when the system gave an error number, as when the work folder cannot be created; the runner
// classifies the message text only if that number is 0. The groups agree with the phrase table: a
// used-up quota counts as a full disk, a read-only file system as not writable.
FailureKind failure_of_os_error(int errno_value) {
  switch (errno_value) {
    case ENOSPC:
    case EDQUOT:
      return FailureKind::DiskFull;
    case EACCES:
    case EPERM:
    case EROFS:
      return FailureKind::NotWritable;
    default:
      return FailureKind::Other;
  }
}

// `folder` appears only in the DiskFull and NotWritable hints; the other kinds ignore it, so an
// empty one does no harm there.
std::string failure_hint(FailureKind kind, std::string_view folder) {
  switch (kind) {
    case FailureKind::Unavailable:
      return "This video is unavailable: it was removed or never existed. Check the link.";
    case FailureKind::Private:
      return "This video is private. Only its owner can make it watchable.";
    case FailureKind::SignInRequired:
      return "YouTube wants you signed in for this video (an age check or members only). "
             "Turn on browser cookies in Settings, signed in to YouTube in that browser.";
    case FailureKind::BotCheck:
      return "YouTube asked to confirm you are not a bot. Update yt-dlp in Settings, then turn on browser cookies.";
    case FailureKind::Forbidden:
      return "YouTube refused the download (HTTP 403). Update yt-dlp in Settings, then turn on browser cookies.";
    case FailureKind::GeoBlocked:
      return "This video is not available in your country. Set a proxy in Settings to reach it.";
    case FailureKind::Network:
      return "The network could not be reached or did not answer in time. Check the connection (and the proxy in "
             "Settings), then retry.";
    case FailureKind::DiskFull:
      return "The disk holding " + folder_words(folder) + " is full. Free some space, then retry.";
    case FailureKind::NotWritable:
      return "Larkspur may not write to " + folder_words(folder) +
             ". Choose another download folder in Settings or allow writing there.";
    case FailureKind::Ffmpeg:
      return "ffmpeg is missing or could not convert the file. Install ffmpeg from the set-up dialog or your "
             "package manager, then retry.";
    case FailureKind::YtdlpOutdated:
      return "yt-dlp could not read YouTube's page; it is probably too old. Update yt-dlp in Settings, then retry.";
    // Leaves the switch for the general text below, which also answers a value outside the
    // enumeration. With no default label, a compiler that checks switches over enumerations can
    // point out a newly added kind that has no hint.
    case FailureKind::Other:
      break;
  }
  return "The download failed. Details show what yt-dlp said; retry, or report it if it keeps failing.";
}

// These are the three kinds whose hints tell the user to update yt-dlp, so a change to one list
// should be matched in the other.
bool newer_ytdlp_may_help(FailureKind kind) {
  return kind == FailureKind::BotCheck || kind == FailureKind::Forbidden || kind == FailureKind::YtdlpOutdated;
}

}  // namespace lk
