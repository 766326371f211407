// The tags of an audio download and how they reach yt-dlp.
//
// yt-dlp writes the tags itself (its metadata step runs ffmpeg with one
// "-metadata key=value" per tag): what Larkspur decides goes into yt-dlp's
// "meta_*" fields before the download. Text a user typed never becomes part
// of an output template or a pattern: it is only ever the replacement text
// of "--replace-in-metadata", with backslashes doubled, one argument of its
// own, before the end-of-options marker.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_util.hpp"
#include "core/result.hpp"

namespace lk {

// Every member optional: what is absent is left to what yt-dlp found.
struct TrackTags {
  std::optional<std::string> title;
  std::optional<std::string> artist;
  std::optional<std::string> album;
  std::optional<std::string> album_artist;
  std::optional<std::uint32_t> track;
  std::optional<std::uint32_t> track_total;
  std::optional<std::string> year;
  std::optional<std::string> genre;

  bool empty() const;
  bool operator==(const TrackTags&) const = default;
};

// The longest tag text kept, in bytes of UTF-8.
inline constexpr std::size_t kMaxTagBytes = 1000;

// A tag's text as it is written: invalid UTF-8 replaced, control
// characters (line breaks too) turned into spaces, trimmed, at most
// kMaxTagBytes. Nothing when that leaves nothing.
std::optional<std::string> tag_text(std::string_view raw);

// The wire and stored form: camelCase keys ("title", "artist", "album",
// "albumArtist", "track", "trackTotal", "year", "genre"), absent members left out.
ojson to_json(const TrackTags& tags);

// A `tags` argument: an object whose members are all optional; null or
// empty text means "not given". Text members take text (a number is taken as
// its digits for "year"); "track" and "trackTotal" take a whole number from
// 1 to 9999, or text of one. Anything else is refused with a sentence that
// names the member.
Result<TrackTags> track_tags_from_json(const json& value);
// The same for a stored record: members of the wrong type are dropped.
TrackTags stored_track_tags(const ojson& value);

// What Larkspur makes of the title when yt-dlp has no music fields: the
// song's title and, when the title names one, its artist.
struct TitleGuess {
  std::string title;
  std::optional<std::string> artist;
};

// The album a download belongs to when the video has none of its own (a
// playlist kept as an album): its name, and the download's place in it.
struct AlbumPlace {
  std::string album;
  std::uint32_t track = 1;
  std::uint32_t total = 1;  // 0: none (a playlist that keeps growing)
};

// yt-dlp's arguments (all before the end-of-options marker) that set the
// tags of an audio download: yt-dlp's own music fields first ("track",
// "artist", "album", "release_year", ...), then `guess` where yt-dlp has
// none, then the channel's name (see channel_artist) as the artist where
// there is still none, `album` as the album and track of a video without an
// album, and `user` over everything. Includes "--add-metadata".
std::vector<std::string> metadata_args(const TrackTags& user, const TitleGuess& guess,
                                       const std::optional<AlbumPlace>& album = std::nullopt);

// The endings a channel's name loses when it is taken as an artist, matched
// without regard to case and the spaces before them: " - Topic"
// (YouTube's channels made for an artist) and "VEVO".
std::string channel_artist(std::string_view channel);

}  // namespace lk
