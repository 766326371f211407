// Reading the standard output of a yt-dlp download run, one line at a time:
// progress lines, post-processing stage lines, "has already been downloaded"
// and the final path printed after the file reached its place. The parser is
// a pure function of the line and the run's state, so it is tested on
// recorded output without running anything.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json_util.hpp"
#include "core/regex.hpp"

namespace lk {

// One progress report of a running download, in the order of the
// download_progress payload (the download id is added by whoever emits it).
struct ProgressUpdate {
  float progress = 0;             // percent; 100 for a post-processing stage
  std::string speed;              // e.g. "12.80MiB/s"; empty for a stage
  std::string eta;                // e.g. "00:07"; empty for a stage
  std::uint64_t downloaded_bytes = 0;  // sizes are not parsed: always 0
  std::uint64_t total_bytes = 0;
  // "downloading", "converting", "merging", "metadata" or "thumbnail"; the
  // runner always knows one.
  std::optional<std::string> stage;

  bool operator==(const ProgressUpdate&) const = default;
};

// What a run has learnt from its output so far.
struct DownloadLineState {
  std::optional<std::string> last_path;  // the final file, as far as known
  bool skipped = false;                  // yt-dlp found the file already there
  bool post_processing = false;          // a stage line was seen: progress lines no longer report
  bool download_seen = false;            // a progress line has reported
};

// `[download]  42.0% of 5.61MiB at 12.80MiB/s ETA 00:07`: the percentage,
// the speed and the remaining time, searched anywhere in the line.
inline constexpr std::string_view PROGRESS_PATTERN =
    R"(\[download\]\s+(\d+\.?\d*)%.*?(\d+\.?\d*\w+/s).*?ETA\s+(\d+:\d+))";

// The progress pattern, compiled (each run compiles its own).
class ProgressPattern {
 public:
  ProgressPattern() : re_(PROGRESS_PATTERN) {}
  const Regex& regex() const { return re_; }

 private:
  Regex re_;
};

// The three groups of a progress-pattern match.
struct ProgressMatch {
  std::string_view percent, speed, eta;
  bool operator==(const ProgressMatch&) const = default;
};

// Whether a line of output is text: plain ASCII (checked quickly), else
// valid UTF-8.
bool is_ascii(std::string_view text);
bool is_utf8_line(std::string_view line);

// Searches `line` (valid UTF-8) for the progress pattern. Lines of plain
// ASCII, which is what yt-dlp prints, take a hand-written matcher that finds
// exactly what the pattern finds (same match, same groups) several times
// faster; any other line goes through the compiled pattern.
std::optional<ProgressMatch> match_progress(std::string_view line, const ProgressPattern& pattern);

namespace detail {
// The two halves of match_progress, for tests that hold one against the other.
std::optional<ProgressMatch> match_progress_ascii(std::string_view line);
std::optional<ProgressMatch> match_progress_regex(std::string_view line, const ProgressPattern& pattern);
}  // namespace detail

// Reads one line of standard output (without its line break; surrounding
// white space is ignored) into `state`, and returns the report it gives, if
// any. `line` must be valid UTF-8.
std::optional<ProgressUpdate> parse_download_line(std::string_view line, const ProgressPattern& pattern,
                                                  DownloadLineState& state);

}  // namespace lk
