/*
 * Builds the VideoInfo, VideoFormat and Chapter records from yt-dlp's JSON and writes them back
 * out as JSON for the page. video_info_from_ytdlp reads the members common to both kinds of input
 * first, then branches on the kind: a full record also gets formats, song fields and chapters,
 * while a playlist entry gets only its links. Formats have their own reader, parse_formats, which
 * can be used on the same JSON without building a VideoInfo. The functions keep no state between
 * calls.
 */
#include "discovery/video_info.hpp"

#include "core/utf8.hpp"
#include "discovery/link_rules.hpp"
#include "discovery/music_title.hpp"
#include "ytdlp/track_tags.hpp"

namespace lk {
namespace {

// Keeps the low 32 bits of a 64-bit value instead of clamping it: 4294967297 comes out as 1.
// Callers that need a range must check it on the full value, as the release year does.
std::optional<std::uint32_t> low_u32(const json& obj, std::string_view key) {
  auto v = json_u64(obj, key);
  if (!v) return std::nullopt;
  return static_cast<std::uint32_t>(*v & 0xFFFFFFFFu);
}

std::optional<std::string> music_text(const json& obj, std::string_view key) {
  if (auto v = json_opt_str(obj, key)) return tag_text(*v);
  return std::nullopt;
}

// Chapters with a start and an end in order; an untitled one is "Chapter N".
std::optional<std::vector<Chapter>> chapters_of(const json& value) {
  const json* list = json_member(value, "chapters");
  if (list == nullptr || !list->is_array()) return std::nullopt;
  std::vector<Chapter> out;
  for (const json& e : *list) {
    auto start = json_f64(e, "start_time");
    auto end = json_f64(e, "end_time");
    // The finite checks can't be left to the comparisons, which are all false for NaN and would
    // let it through. A chapter of no length, say from 10 to 10, is dropped as well.
    if (!start || !end || !std::isfinite(*start) || !std::isfinite(*end) || *start < 0 || *end <= *start) continue;
    Chapter c;
    // N counts the chapters kept so far, not the place in yt-dlp's list: if the first entry is
    // dropped, an untitled second one becomes "Chapter 1".
    c.title = music_text(e, "title").value_or("Chapter " + std::to_string(out.size() + 1));
    c.start_time = *start;
    c.end_time = *end;
    out.push_back(std::move(c));
  }
  // A list whose entries were all dropped gives the same answer as no list, so a present value
  // holds at least one chapter.
  if (out.empty()) return std::nullopt;
  return out;
}

}  // namespace

ojson to_json(const Chapter& c) {
  ojson o = ojson::object();
  o["title"] = c.title;
  o["start_time"] = c.start_time;
  o["end_time"] = c.end_time;
  return o;
}

ojson to_json(const VideoFormat& f) {
  ojson o = ojson::object();
  o["formatId"] = f.format_id;
  o["ext"] = f.ext;
  o["quality"] = f.quality;
  o["filesize"] = json_or_null(f.filesize);
  o["resolution"] = json_or_null(f.resolution);
  o["fps"] = json_or_null(f.fps);
  o["vcodec"] = json_or_null(f.vcodec);
  o["acodec"] = json_or_null(f.acodec);
  o["tbr"] = shortest_float(f.tbr);
  o["formatNote"] = json_or_null(f.format_note);
  return o;
}

ojson to_json(const std::vector<VideoFormat>& formats) {
  ojson list = ojson::array();
  for (const auto& f : formats) list.push_back(to_json(f));
  return list;
}

ojson to_json(const VideoInfo& v) {
  ojson o = ojson::object();
  o["id"] = v.id;
  o["title"] = v.title;
  o["url"] = v.url;
  o["thumbnail"] = v.thumbnail;
  o["duration"] = v.duration;
  o["uploader"] = v.uploader;
  o["formats"] = to_json(v.formats);
  o["description"] = json_or_null(v.description);
  o["view_count"] = json_or_null(v.view_count);
  o["upload_date"] = json_or_null(v.upload_date);
  o["webpage_url"] = v.webpage_url;
  o["channel"] = json_or_null(v.channel);
  o["channel_id"] = json_or_null(v.channel_id);
  o["like_count"] = json_or_null(v.like_count);
  o["is_live"] = json_or_null(v.is_live);
  o["artist"] = json_or_null(v.artist);
  o["album"] = json_or_null(v.album);
  o["track"] = json_or_null(v.track);
  o["release_year"] = json_or_null(v.release_year);
  if (v.chapters) {
    ojson list = ojson::array();
    for (const auto& c : *v.chapters) list.push_back(to_json(c));
    o["chapters"] = std::move(list);
  } else {
    o["chapters"] = nullptr;
  }
  return o;
}

std::vector<VideoFormat> parse_formats(const json& value) {
  std::vector<VideoFormat> out;
  const json* list = json_member(value, "formats");
  if (list == nullptr || !list->is_array()) return out;
  for (const json& e : *list) {
    const json* id = json_member(e, "format_id");
    // The id is the one member an entry must have; the others fall back to a default or stay null.
    if (id == nullptr || !id->is_string()) continue;
    VideoFormat f;
    f.format_id = id->get<std::string>();
    f.ext = json_str(e, "ext", "unknown");
    f.format_note = json_opt_str(e, "format_note");
    // With no note, a height of 720 gives "720p"; with neither, quality keeps the "unknown" it
    // starts with.
    if (f.format_note) {
      f.quality = *f.format_note;
    } else if (auto h = json_u64(e, "height")) {
      f.quality = std::to_string(*h) + "p";
    }
    f.filesize = json_u64(e, "filesize");
    f.resolution = json_opt_str(e, "resolution");
    f.fps = low_u32(e, "fps");
    f.vcodec = json_opt_str(e, "vcodec");
    f.acodec = json_opt_str(e, "acodec");
    if (auto tbr = json_f64(e, "tbr")) f.tbr = static_cast<float>(*tbr);
    out.push_back(std::move(f));
  }
  return out;
}

VideoInfo video_info_from_ytdlp(const json& value, InfoKind kind) {
  VideoInfo v;
  v.id = json_str(value, "id");
  v.title = json_str(value, "title", "Unknown");
  v.thumbnail = json_str(value, "thumbnail");
  v.duration = low_u32(value, "duration").value_or(0);
  v.uploader = json_str(value, "uploader", "Unknown");
  v.description = json_opt_str(value, "description");
  v.view_count = json_u64(value, "view_count");
  v.upload_date = json_opt_str(value, "upload_date");
  v.channel = json_opt_str(value, "channel");
  v.channel_id = json_opt_str(value, "channel_id");
  // Only a real boolean is taken, so null (not known) stays distinct from false (not live).
  if (const json* live = json_member(value, "is_live"); live != nullptr && live->is_boolean()) {
    v.is_live = live->get<bool>();
  }
  if (kind == InfoKind::Full) {
    v.url = json_str(value, "webpage_url");
    v.webpage_url = v.url;
    v.formats = parse_formats(value);
    v.like_count = json_u64(value, "like_count");
    // The title is read again without the "Unknown" default, so that v.title's placeholder is
    // never taken for a song's name.
    const TitleGuess guess = guess_from_title(json_str(value, "title"));
    // Sources go from most to least explicit, and each is tried only while the artist is still
    // empty: "artist", "creator", the title's guess, then the channel's name. The last step uses
    // "uploader" when there is no "channel" text, again read without the "Unknown" default. The
    // album has no such fallback.
    v.artist = music_text(value, "artist");
    if (!v.artist) v.artist = music_text(value, "creator");
    if (!v.artist && guess.artist) v.artist = tag_text(*guess.artist);
    if (!v.artist) v.artist = tag_text(channel_artist(json_str(value, "channel", json_str(value, "uploader"))));
    v.album = music_text(value, "album");
    v.track = music_text(value, "track");
    if (!v.track) v.track = tag_text(guess.title);
    // The range is checked on the 64-bit value, so the cast below can't lose bits; 0 or 10000
    // leaves the year null.
    if (auto year = json_u64(value, "release_year"); year && *year >= 1 && *year <= 9999) {
      v.release_year = static_cast<std::uint32_t>(*year);
    }
    v.chapters = chapters_of(value);
  } else {
    // A flat listing's entry: its own link, and the canonical watch link.
    v.url = json_str(value, "url");
    v.webpage_url = watch_url(v.id);
  }
  return v;
}

}  // namespace lk
