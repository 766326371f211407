// Playlists kept as albums: a download that belongs to a playlist goes into
// a folder named after the playlist, as "NN - Title.ext" (NN its place),
// and the folder's "<name>.m3u8" lists what is there in that order.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/json_util.hpp"
#include "core/result.hpp"

namespace lk {

// Where a download stands in its playlist.
struct PlaylistPlace {
  std::string title;                // the playlist's name as given
  std::uint32_t index = 1;          // its place, from 1
  std::uint32_t count = 1;          // the playlist's length, at least `index`
  std::optional<std::string> id;    // the playlist's id, for a name when the title gives none
  // A playlist that keeps growing (a watched one): its numbers have a fixed
  // width (three digits, four past 999, ...) and its track tag no total.
  bool open_ended = false;
  // False for a channel's uploads: no numbers in names or tags, and the
  // folder's list holds the newest first (by the time each file was queued).
  bool numbered = true;

  bool operator==(const PlaylistPlace&) const = default;
};

inline constexpr std::uint32_t kMaxPlaylistCount = 100000;

// A `playlist` argument: null is none; else an object with "title" (text),
// "index" and "count" (whole numbers, 1 <= index <= count <= 100000) and an
// optional "id" (text). Anything else is refused with a sentence that names
// the member.
Result<std::optional<PlaylistPlace>> playlist_place_from_json(const json& value);
// The same for a stored record (with "openEnded" and "numbered" when they
// differ from the default): nothing when it is not one.
std::optional<PlaylistPlace> stored_playlist_place(const ojson& value);
ojson to_json(const PlaylistPlace& place);

// The folder's name: the title cleaned as a video title is (clean_title);
// when that leaves nothing, "." or "..", "Playlist" and the cleaned id.
// Always one plain name: never empty, "." or "..", never holding "/".
std::string playlist_folder_name(const PlaylistPlace& place);

// "NN - " + stem, NN the place zero-padded to the width of the count (of at
// least three digits for an open-ended playlist); the whole at most
// MAX_TITLE_BYTES bytes (the stem is shortened, never the number). The stem
// alone for a playlist that is not numbered.
std::string numbered_stem(const PlaylistPlace& place, std::string_view stem);

// Rewrites "<name>.m3u8" in `folder` (UTF-8, through a temporary file and a
// rename): the audio and video files there by name, those named "NN - ..."
// first in the order of their numbers; with `newest_first`, every file by
// its modification time, the newest first. Rewrites of all folders are made
// one at a time, so the last one always sees every file already in place.
Result<void> write_playlist_file(const std::filesystem::path& folder, const std::string& name,
                                 bool newest_first = false);

}  // namespace lk
