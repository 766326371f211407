#include "ytdlp/progress.hpp"

#include <charconv>
#include <cmath>

#include "app/events.hpp"
#include "core/utf8.hpp"

namespace lk {
namespace {

struct StageTag {
  std::string_view tag;
  std::string_view stage;
};

constexpr StageTag kStageTags[] = {
    {"[ExtractAudio]", "converting"}, {"[VideoConvertor]", "converting"}, {"[VideoRemuxer]", "converting"},
    {"[Merger]", "merging"},          {"[Metadata]", "metadata"},         {"[EmbedThumbnail]", "thumbnail"},
    {"[ThumbnailsConvertor]", "thumbnail"},
};

constexpr std::string_view kDownloadPrefix = "[download] ";
constexpr std::string_view kAlreadyDownloaded = " has already been downloaded";

// An absolute POSIX path, or a drive-letter path ("C:\..." or "C:/...").
bool looks_like_path(std::string_view line) {
  if (line.empty()) return false;
  if (line.front() == '/') return true;
  if (line.front() == '[') return false;
  std::size_t pos = 0;
  next_code_point(line, pos);
  if (pos >= line.size()) return false;
  const char32_t second = next_code_point(line, pos);
  if (pos >= line.size()) return false;
  const char32_t third = next_code_point(line, pos);
  return second == U':' && (third == U'/' || third == U'\\');
}

// A whole decimal number as a 32-bit float ("42", "42.5", "42."); nothing
// when it does not read as one.
std::optional<float> parse_percent(std::string_view text) {
  float value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

ojson progress_event_payload(std::string_view id, const ProgressUpdate& u) {
  // The float goes on the wire by its shortest decimal form ("12.3", not
  // the wider double nearest to it).
  double progress = u.progress;
  if (std::isfinite(u.progress)) {
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, u.progress);
    std::from_chars(buf, res.ptr, progress);
  }
  return progress_payload(id, progress, u.speed, u.eta, u.stage);
}

std::optional<ProgressUpdate> parse_download_line(std::string_view raw, const ProgressPattern& pattern,
                                                  DownloadLineState& state) {
  const std::string_view line = trim_unicode(raw);

  if (line.starts_with(kDownloadPrefix)) {
    const std::string_view rest = line.substr(kDownloadPrefix.size());
    if (auto at = rest.find(kAlreadyDownloaded); at != std::string_view::npos) {
      state.skipped = true;
      state.last_path = std::string(rest.substr(0, at));
      return std::nullopt;
    }
  }

  if (!line.empty() && line.front() == '[') {
    for (const auto& t : kStageTags) {
      if (line.starts_with(t.tag)) {
        state.post_processing = true;
        ProgressUpdate u;
        u.progress = 100;
        u.stage = std::string(t.stage);
        return u;
      }
    }
  }

  if (auto m = pattern.regex().find(line)) {
    if (state.post_processing) return std::nullopt;
    auto percent = parse_percent(m->group(line, 1));
    if (!percent) return std::nullopt;
    ProgressUpdate u;
    u.progress = *percent;
    u.speed = std::string(m->group(line, 2));
    u.eta = std::string(m->group(line, 3));
    u.stage = std::string("downloading");
    return u;
  }

  if (looks_like_path(line)) state.last_path = std::string(line);
  return std::nullopt;
}

}  // namespace lk
