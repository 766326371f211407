// Listing the videos of a playlist through yt-dlp's flat listing.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/json_util.hpp"
#include "core/result.hpp"
#include "discovery/video_info.hpp"
#include "ytdlp/invocation.hpp"

namespace lk {

inline constexpr std::chrono::seconds PLAYLIST_TIMEOUT{120};
inline constexpr std::string_view kPlaylistTimeoutError =
    "Loading the playlist timed out (120s). Try again or use a smaller playlist.";
inline constexpr std::string_view kPlaylistEmptyError = "No videos found in playlist";

struct PlaylistInfo {
  std::string id;
  std::string title = "Unknown Playlist";
  std::string uploader = "Unknown";
  std::optional<std::string> thumbnail;
  std::vector<VideoInfo> entries;
};

// Wire form: id, title, uploader, thumbnail, entries, playlistCount.
ojson to_json(const PlaylistInfo& playlist);


// yt-dlp's standard output (one JSON value per line) as a playlist: the
// playlist's own fields from the first line that parses, one entry per line
// that parses; other lines are skipped silently. Fails with "No videos found
// in playlist" when no line parses.
Result<PlaylistInfo> parse_playlist_listing(std::string_view stdout_bytes);

// The most entries a channel's listing asks for: its newest uploads only,
// so that a large channel stays well inside the listing's time-out.
inline constexpr std::uint32_t kChannelListingEntries = 500;

// yt-dlp's arguments for the listing of `url`; with `first`, only the first
// that many entries are listed.
std::vector<std::string> playlist_listing_args(std::string_view url, const YtdlpExtras& extras = {},
                                               std::optional<std::uint32_t> first = std::nullopt);

// Runs the listing with `ytdlp`, for at most `limit` from the moment the
// process starts; the process is killed when the limit passes or when the
// awaiting task is abandoned. Errors: "Failed to execute yt-dlp: " + the
// system's text, "yt-dlp failed: " + yt-dlp's standard error, the time-out
// text, "No videos found in playlist".
boost::asio::awaitable<Result<PlaylistInfo>> list_playlist(std::filesystem::path ytdlp, std::string url,
                                                           std::chrono::milliseconds limit = PLAYLIST_TIMEOUT,
                                                           YtdlpExtras extras = {},
                                                           std::optional<std::uint32_t> first = std::nullopt);

}  // namespace lk
