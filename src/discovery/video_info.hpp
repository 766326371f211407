// The records that describe one video for the page, and how they are read
// from yt-dlp's JSON. Playlist entries are VideoInfo records too.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json_util.hpp"

namespace lk {

struct VideoFormat {
  std::string format_id;                // "formatId"
  std::string ext = "unknown";
  std::string quality = "unknown";      // short label: the format note, else "<height>p"
  std::optional<std::uint64_t> filesize;
  std::optional<std::string> resolution;
  std::optional<std::uint32_t> fps;
  std::optional<std::string> vcodec;
  std::optional<std::string> acodec;
  std::optional<float> tbr;             // total bit rate, single precision
  std::optional<std::string> format_note;  // "formatNote"

  bool operator==(const VideoFormat&) const = default;
};

// One chapter of a video, in seconds from its start.
struct Chapter {
  std::string title;
  double start_time = 0;
  double end_time = 0;

  bool operator==(const Chapter&) const = default;
};

struct VideoInfo {
  std::string id;
  std::string title;
  std::string url;
  std::string thumbnail;
  std::uint32_t duration = 0;  // whole seconds; 0 when unknown
  std::string uploader;
  std::vector<VideoFormat> formats;
  std::optional<std::string> description;
  std::optional<std::uint64_t> view_count;
  std::optional<std::string> upload_date;
  std::string webpage_url;
  std::optional<std::string> channel;
  std::optional<std::string> channel_id;
  std::optional<std::uint64_t> like_count;
  std::optional<bool> is_live;
  // The song: yt-dlp's music fields ("artist" or "creator", "album",
  // "track", "release_year"), else what the title says (guess_from_title),
  // the channel's name (channel_artist) as the artist otherwise. All null
  // in playlist entries and the quick information.
  std::optional<std::string> artist;
  std::optional<std::string> album;
  std::optional<std::string> track;
  std::optional<std::uint32_t> release_year;
  // Null when yt-dlp lists none.
  std::optional<std::vector<Chapter>> chapters;

  bool operator==(const VideoInfo&) const = default;
};

// Wire form, keys in their fixed order; absent optionals are null.
ojson to_json(const Chapter& c);
ojson to_json(const VideoFormat& f);
ojson to_json(const VideoInfo& v);
ojson to_json(const std::vector<VideoFormat>& formats);

// The formats of a yt-dlp video object, in yt-dlp's order. Entries that are
// not objects or whose "format_id" is not text are left out; anything else
// than an object with a "formats" array gives an empty list.
std::vector<VideoFormat> parse_formats(const json& value);

// What yt-dlp's JSON is: a video's whole information record, or one entry
// of a flat playlist listing (no formats; its `url` the entry's own "url" and
// its `webpage_url` the canonical watch link made from its id).
enum class InfoKind { Full, PlaylistEntry };
// A VideoInfo from a yt-dlp video object; every member missing or of another
// type takes its default ("", "Unknown", 0 or null), so this never fails.
VideoInfo video_info_from_ytdlp(const json& value, InfoKind kind = InfoKind::Full);

}  // namespace lk
