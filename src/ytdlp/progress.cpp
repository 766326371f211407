#include "ytdlp/progress.hpp"

#include <charconv>
#include <cstring>
#include <cmath>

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

// The first " has already been downloaded" in `hay`. It looks for the rare
// "h" rather than the leading space, which every progress line is full of.
std::size_t find_already_downloaded(std::string_view hay) {
  constexpr std::string_view kRest = kAlreadyDownloaded.substr(2);  // "as already been downloaded"
  std::size_t from = 1;
  while (from < hay.size()) {
    const void* h = std::memchr(hay.data() + from, 'h', hay.size() - from);
    if (h == nullptr) break;
    const std::size_t at = static_cast<const char*>(h) - hay.data();
    if (hay[at - 1] == ' ' && hay.substr(at + 1, kRest.size()) == kRest) return at - 1;
    from = at + 1;
  }
  return std::string_view::npos;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_word(char c) { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }


std::size_t skip(std::string_view s, std::size_t i, bool (*cls)(char)) {
  while (i < s.size() && cls(s[i])) ++i;
  return i;
}

// The percentage that opens a "[download]" line ("[download]  42.0% …").
std::optional<float> leading_percent(std::string_view line) {
  constexpr std::string_view kTag = "[download]";
  if (!line.starts_with(kTag)) return std::nullopt;
  const std::size_t p0 = skip(line, kTag.size(), is_space);
  if (p0 == kTag.size()) return std::nullopt;
  std::size_t p = skip(line, p0, is_digit);
  if (p == p0) return std::nullopt;
  if (p < line.size() && line[p] == '.') p = skip(line, p + 1, is_digit);
  if (p >= line.size() || line[p] != '%') return std::nullopt;
  auto value = parse_percent(line.substr(p0, p - p0));
  if (!value || *value > 100) return std::nullopt;
  return value;
}

}  // namespace

namespace detail {

// The pattern  \[download\]\s+(\d+\.?\d*)%.*?(\d+\.?\d*\w+/s).*?ETA\s+(\d+:\d+)
// taken apart for ASCII text (where \d, \w and \s are [0-9], [A-Za-z0-9_]
// and [\t-\r ]). Every quantified run is followed by something its class
// cannot contain, so each greedy run has one possible length, and the two
// lazy gaps come down to "the leftmost place where the next part fits":
//  - after "[download]": the whole run of spaces (at least one), then the
//    digits, an optional "." and digits, then "%";
//  - the speed starts at the leftmost digit from which digits, an optional
//    ".", and word characters (at least two characters in all without the
//    ".", at least one after it) reach "/s"; a later start inside the same
//    run of digits ends at the same place, so it cannot do better;
//  - the time is the first "ETA" after the speed that is followed by
//    spaces, digits, ":" and digits; a later speed would only leave fewer
//    "ETA"s to choose from, so when none fits, this "[download]" fails and
//    the search goes on at the next one.
std::optional<ProgressMatch> match_progress_ascii(std::string_view s) {
  constexpr std::string_view kTag = "[download]";
  for (std::size_t tag = s.find(kTag); tag != std::string_view::npos; tag = s.find(kTag, tag + 1)) {
    const std::size_t ws = tag + kTag.size();
    const std::size_t p0 = skip(s, ws, is_space);
    if (p0 == ws) continue;
    std::size_t p = skip(s, p0, is_digit);
    if (p == p0) continue;
    if (p < s.size() && s[p] == '.') p = skip(s, p + 1, is_digit);
    if (p >= s.size() || s[p] != '%') continue;
    const std::string_view percent = s.substr(p0, p - p0);

    std::optional<std::size_t> speed_begin, speed_end;
    for (std::size_t a = p + 1; a < s.size();) {
      if (!is_digit(s[a])) {
        ++a;
        continue;
      }
      const std::size_t digits_end = skip(s, a, is_digit);
      std::size_t end;
      bool ok;
      if (digits_end < s.size() && s[digits_end] == '.') {
        end = skip(s, digits_end + 1, is_word);
        ok = end > digits_end + 1;
      } else {
        end = skip(s, digits_end, is_word);
        ok = end - a >= 2;
      }
      if (ok && s.substr(end, 2) == "/s") {
        speed_begin = a;
        speed_end = end + 2;
        break;
      }
      a = digits_end;
    }
    if (!speed_begin) continue;

    for (std::size_t eta = s.find("ETA", *speed_end); eta != std::string_view::npos; eta = s.find("ETA", eta + 1)) {
      const std::size_t t0 = skip(s, eta + 3, is_space);
      if (t0 == eta + 3) continue;
      const std::size_t colon = skip(s, t0, is_digit);
      if (colon == t0 || colon >= s.size() || s[colon] != ':') continue;
      const std::size_t t1 = skip(s, colon + 1, is_digit);
      if (t1 == colon + 1) continue;
      return ProgressMatch{percent, s.substr(*speed_begin, *speed_end - *speed_begin), s.substr(t0, t1 - t0)};
    }
  }
  return std::nullopt;
}

std::optional<ProgressMatch> match_progress_regex(std::string_view line, const ProgressPattern& pattern) {
  auto m = pattern.regex().find(line);
  if (!m) return std::nullopt;
  return ProgressMatch{m->group(line, 1), m->group(line, 2), m->group(line, 3)};
}

}  // namespace detail

std::optional<ProgressMatch> match_progress(std::string_view line, const ProgressPattern& pattern) {
  if (is_ascii(line)) return detail::match_progress_ascii(line);
  return detail::match_progress_regex(line, pattern);
}

bool is_ascii(std::string_view s) {
  // Eight bytes at a time: yt-dlp's lines are ASCII, and this runs on every one.
  std::size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    if ((w & 0x8080808080808080ull) != 0) return false;
  }
  for (; i < s.size(); ++i) {
    if (static_cast<unsigned char>(s[i]) >= 0x80) return false;
  }
  return true;
}

bool is_utf8_line(std::string_view line) { return is_ascii(line) || is_valid_utf8(line); }

std::optional<ProgressUpdate> parse_download_line(std::string_view raw, const ProgressPattern& pattern,
                                                  DownloadLineState& state) {
  const std::string_view line = trim_unicode(raw);

  if (line.starts_with(kDownloadPrefix)) {
    const std::string_view rest = line.substr(kDownloadPrefix.size());
    if (auto at = find_already_downloaded(rest); at != std::string_view::npos) {
      state.skipped = true;
      state.last_path = std::string(rest.substr(0, at));
      return std::nullopt;
    }
  }

  // Every stage tag begins "[" and a capital letter.
  if (line.size() > 1 && line[0] == '[' && line[1] >= 'A' && line[1] <= 'Z') {
    for (const auto& t : kStageTags) {
      if (line.starts_with(t.tag)) {
        // The thumbnail is fetched and converted before the download itself
        // begins: not a stage of this file yet, and no end to its progress.
        if (t.tag == "[ThumbnailsConvertor]" && !state.download_seen) return std::nullopt;
        state.post_processing = true;
        ProgressUpdate u;
        u.progress = 100;
        u.stage = std::string(t.stage);
        return u;
      }
    }
  }

  if (auto m = match_progress(line, pattern)) {
    if (state.post_processing) return std::nullopt;
    auto percent = parse_percent(m->percent);
    if (!percent) return std::nullopt;
    ProgressUpdate u;
    u.progress = *percent;
    u.speed = std::string(m->speed);
    u.eta = std::string(m->eta);
    u.stage = std::string("downloading");
    state.download_seen = true;
    return u;
  }
  // The lines without a speed or a time: "Unknown B/s … ETA Unknown" for the
  // first blocks, "100% of 5.61MiB in 00:00:01 at …" at the end. They count
  // too, with both left empty, or a quick download would end unreported.
  if (auto percent = leading_percent(line)) {
    if (state.post_processing) return std::nullopt;
    ProgressUpdate u;
    u.progress = *percent;
    u.stage = std::string("downloading");
    state.download_seen = true;
    return u;
  }

  if (looks_like_path(line)) state.last_path = std::string(line);
  return std::nullopt;
}

}  // namespace lk
