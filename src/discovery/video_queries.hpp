// Describing one video before it is downloaded: quickly from YouTube's
// oEmbed endpoint (title, channel, thumbnail; no process started), or fully
// from yt-dlp (duration, counts, dates, formats).
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include "core/result.hpp"
#include "discovery/user_agent.hpp"
#include "discovery/video_info.hpp"
#include "ytdlp/invocation.hpp"

namespace lk {

// Where the oEmbed request goes: scheme and host ("https://www.youtube.com"
// in the application, a loopback fixture in tests); "/oembed" is appended.
struct OembedSource {
  std::string base_url = "https://www.youtube.com";
  std::optional<std::string> ca_file;  // an extra CA bundle (tests)
  std::chrono::milliseconds timeout{std::chrono::seconds(3)};
  std::optional<std::string> proxy;    // the user's proxy, when set
};

inline constexpr std::string_view NOT_A_VIDEO_URL_ERROR = "Not a supported YouTube video URL";

// oEmbed answer -> VideoInfo with the canonical watch link, duration 0, no
// formats and every optional member null. The caller's link is sent as
// given. Errors: "Not a supported YouTube video URL" (before any request),
// "Failed to build HTTP client: ", "Quick metadata request failed: ",
// "Quick metadata HTTP error: ", "Failed to parse quick metadata: " + detail.
boost::asio::awaitable<Result<VideoInfo>> get_quick_video_info(boost::asio::thread_pool& pool, OembedSource source,
                                                               std::string url);

// yt-dlp's "--dump-json --no-playlist" for one link. Errors: "Failed to get
// video info: " + the query's error text.
boost::asio::awaitable<Result<VideoInfo>> get_video_info(std::string url,
                                                         YtdlpLookup lookup);

// The formats of `get_video_info`'s answer: the same yt-dlp query, read
// with parse_formats. Errors: "Failed to get formats: " + the query's error
// text.
boost::asio::awaitable<Result<std::vector<VideoFormat>>> get_available_formats(
    std::string url, YtdlpLookup lookup);

// The yt-dlp query of both: "--dump-json", "--no-playlist" (after
// "--ignore-config"), with the JS-runtime pair.
YtdlpJsonQuery video_info_query(std::string url);

}  // namespace lk
