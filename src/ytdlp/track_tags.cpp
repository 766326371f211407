#include "ytdlp/track_tags.hpp"

#include <array>
#include <charconv>

#include "core/text.hpp"
#include "core/utf8.hpp"

namespace lk {
namespace {

// yt-dlp reads "WHEN:FROM:TO" and "WHEN:FIELD REGEX REPLACE"; every action
// here runs before the download, as yt-dlp's own "pre_process" default.
constexpr std::string_view kWhen = "pre_process:";

// Separates two fields in one parsed text: never part of a tag Larkspur
// writes (tag_text turns control characters into spaces).
constexpr std::string_view kGap = "\x1f";

// The replacement text of "--replace-in-metadata" is a Python replacement
// template: a backslash is its only special character.
std::string literal_replacement(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029; }

// A whole number from 1 to 9999, as a JSON number or as its digits.
std::optional<std::uint32_t> tag_number(const json& v) {
  if (auto n = json_u64_value(v); n && *n >= 1 && *n <= 9999) return static_cast<std::uint32_t>(*n);
  if (v.is_string()) {
    const std::string s(trim_unicode(v.get_ref<const std::string&>()));
    std::uint32_t n = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    if (ec == std::errc() && end == s.data() + s.size() && n >= 1 && n <= 9999) return n;
  }
  return std::nullopt;
}

struct TextMember {
  std::string_view key;
  std::optional<std::string> TrackTags::*member;
};
constexpr std::array<TextMember, 6> kTextMembers = {{
    {"title", &TrackTags::title},
    {"artist", &TrackTags::artist},
    {"album", &TrackTags::album},
    {"albumArtist", &TrackTags::album_artist},
    {"year", &TrackTags::year},
    {"genre", &TrackTags::genre},
}};

struct NumberMember {
  std::string_view key;
  std::optional<std::uint32_t> TrackTags::*member;
};
constexpr std::array<NumberMember, 2> kNumberMembers = {{
    {"track", &TrackTags::track},
    {"trackTotal", &TrackTags::track_total},
}};

// The endings a channel's name loses, in the order they are taken off.
constexpr std::array<std::string_view, 2> kChannelEndings = {"-topic", "vevo"};

bool ends_with_ignoring_case(std::string_view s, std::string_view tail) {
  if (s.size() < tail.size()) return false;
  return ascii_lower(s.substr(s.size() - tail.size())) == tail;
}

std::string_view trim_ascii_end(std::string_view s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

bool TrackTags::empty() const { return *this == TrackTags{}; }

std::optional<std::string> tag_text(std::string_view raw) {
  const std::string text = lossy_utf8(raw);
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    const char32_t cp = next_code_point(text, pos);
    if (is_control(cp)) {
      out.push_back(' ');
    } else {
      out.append(text, start, pos - start);
    }
  }
  std::string trimmed(trim_unicode(out));
  if (trimmed.size() > kMaxTagBytes) trimmed = std::string(trim_end_unicode(utf8_prefix(trimmed, kMaxTagBytes)));
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

ojson to_json(const TrackTags& tags) {
  ojson o = ojson::object();
  for (const auto& m : kTextMembers) {
    if (const auto& v = tags.*m.member) o[std::string(m.key)] = *v;
  }
  for (const auto& m : kNumberMembers) {
    if (const auto& v = tags.*m.member) o[std::string(m.key)] = *v;
  }
  return o;
}

Result<TrackTags> track_tags_from_json(const json& value) {
  if (value.is_null()) return TrackTags{};
  if (!value.is_object()) return make_error("tags must be an object");
  TrackTags tags;
  for (const auto& m : kTextMembers) {
    const json* v = json_member(value, m.key);
    if (v == nullptr || v->is_null()) continue;
    if (m.key == "year" && v->is_number_integer()) {
      tags.*m.member = tag_text(v->dump());
      continue;
    }
    if (!v->is_string()) return make_error("tags." + std::string(m.key) + " must be text");
    tags.*m.member = tag_text(v->get_ref<const std::string&>());
  }
  for (const auto& m : kNumberMembers) {
    const json* v = json_member(value, m.key);
    if (v == nullptr || v->is_null()) continue;
    if (v->is_string() && trim_unicode(v->get_ref<const std::string&>()).empty()) continue;
    auto n = tag_number(*v);
    if (!n) return make_error("tags." + std::string(m.key) + " must be a whole number from 1 to 9999");
    tags.*m.member = *n;
  }
  return tags;
}

TrackTags stored_track_tags(const ojson& value) {
  TrackTags tags;
  if (!value.is_object()) return tags;
  for (const auto& m : kTextMembers) {
    if (auto v = json_opt_str(value, m.key)) tags.*m.member = tag_text(*v);
  }
  for (const auto& m : kNumberMembers) {
    if (auto n = json_u64(value, m.key); n && *n >= 1 && *n <= 9999) tags.*m.member = static_cast<std::uint32_t>(*n);
  }
  return tags;
}

std::string channel_artist(std::string_view channel) {
  std::string_view s = trim_unicode(channel);
  for (std::string_view ending : kChannelEndings) {
    if (ending.front() == '-') {
      // "-topic" with any spaces before and after the dash.
      std::string_view word = ending.substr(1);
      if (!ends_with_ignoring_case(s, word)) continue;
      std::string_view rest = trim_ascii_end(s.substr(0, s.size() - word.size()));
      if (rest.empty() || rest.back() != '-') continue;
      s = trim_ascii_end(rest.substr(0, rest.size() - 1));
    } else if (ends_with_ignoring_case(s, ending)) {
      s.remove_suffix(ending.size());
    }
  }
  return std::string(trim_unicode(s));
}

std::vector<std::string> metadata_args(const TrackTags& user, const TitleGuess& guess,
                                       const std::optional<AlbumPlace>& album) {
  std::vector<std::string> a{"--add-metadata"};
  const std::string when(kWhen);
  const std::string gap(kGap);
  auto parse = [&](std::string from, std::string to) {
    a.insert(a.end(), {"--parse-metadata", when + from + ":" + to});
  };
  // Sets `field` to `text` when it is empty (a guess) or whatever it holds (the user's).
  auto fill = [&](std::string_view field, const std::string& text) {
    a.insert(a.end(), {"--replace-in-metadata", when + std::string(field), R"(\A\Z)", literal_replacement(text)});
  };
  auto put = [&](std::string_view field, const std::string& text) {
    a.insert(a.end(), {"--replace-in-metadata", when + std::string(field), R"((?s)\A.*\Z)", literal_replacement(text)});
  };

  // The title: yt-dlp's "track", else the song's title from the video's.
  parse("%(track|)s", R"((?s)\A(?P<meta_title>.*)\Z)");
  if (auto t = tag_text(guess.title)) fill("meta_title", *t);
  // The artist: yt-dlp's, else the one the title names, else the channel's
  // name without its endings (the same rule as channel_artist).
  parse("%(artist,creator|)s", R"((?s)\A(?P<meta_artist>.*)\Z)");
  if (guess.artist) {
    if (auto t = tag_text(*guess.artist)) fill("meta_artist", *t);
  }
  parse("%(meta_artist|)s" + gap + "%(channel,uploader|)s",
        "(?s)\\A" + gap + R"(\s*(?P<meta_artist>.*?)\s*(?i:vevo)?(?i:\s*-\s*topic)?\s*\Z)");
  // The year: the release's, else the upload's.
  parse("%(release_year|)s", R"(\A(?P<meta_date>\d{4})\Z)");
  parse("%(meta_date|)s" + gap + "%(release_date,upload_date|)s", "\\A" + gap + R"((?P<meta_date>\d{4}))");

  // A video without an album of its own takes the given one, and its place
  // there as the track: both fields are made (empty) only for such a video,
  // and filled only when made.
  if (album) {
    parse("%(album|)s" + gap, "\\A" + gap + R"((?P<meta_album>)(?P<meta_track>)\Z)");
    if (auto t = tag_text(album->album)) fill("meta_album", *t);
    fill("meta_track", std::to_string(album->track) + (album->total ? "/" + std::to_string(album->total) : ""));
  }

  // What the user set wins. Fields yt-dlp may not have are made first.
  if (user.album || user.album_artist || user.genre || user.year || user.track) {
    parse("", std::string(user.album ? "(?P<meta_album>)" : "") +
                  (user.album_artist ? "(?P<meta_album_artist>)" : "") + (user.genre ? "(?P<meta_genre>)" : "") +
                  (user.year ? "(?P<meta_date>)" : "") + (user.track ? "(?P<meta_track>)" : ""));
  }
  if (user.title) put("meta_title", *user.title);
  if (user.artist) put("meta_artist", *user.artist);
  if (user.album) put("meta_album", *user.album);
  if (user.album_artist) put("meta_album_artist", *user.album_artist);
  if (user.genre) put("meta_genre", *user.genre);
  if (user.year) put("meta_date", *user.year);
  if (user.track) {
    put("meta_track", std::to_string(*user.track) + (user.track_total ? "/" + std::to_string(*user.track_total) : ""));
  } else if (user.track_total) {
    // Only the total: it joins the number yt-dlp found, if any.
    parse("%(track_number|)s", R"(\A(?P<meta_track>\d+)\Z)");
    a.insert(a.end(), {"--replace-in-metadata", when + "meta_track", R"(\A(\d+)\Z)",
                       "\\g<1>/" + std::to_string(*user.track_total)});
  }
  return a;
}

}  // namespace lk
