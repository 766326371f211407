// Two pure text rules shared by the download manager, the video commands and
// the page: recognising a link to one YouTube video, and turning a video title
// into a tidy file-name stem. Neither touches the disk, the network or the
// settings; both may run on any number of threads at once.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace lk {

// The hosts whose links name a video, compared after lower-casing.
inline constexpr std::array<std::string_view, 5> VIDEO_SITE_HOSTS = {
    "youtube.com", "www.youtube.com", "m.youtube.com", "music.youtube.com", "youtu.be",
};

// YouTube's public web host and the canonical watch link built from an id.
inline constexpr std::string_view YOUTUBE_WEB_HOST = "www.youtube.com";
std::string watch_url(std::string_view video_id);

// The largest length of a cleaned title, in bytes of UTF-8.
inline constexpr std::size_t MAX_TITLE_BYTES = 250;

// The video id of a link to one video on one of VIDEO_SITE_HOSTS, or nothing.
// Accepted forms (the first that yields an id wins): a "v=" query or
// fragment parameter, the short-link host followed by "/", then "/shorts/",
// "/live/" and "/embed/". The id is the run of ASCII letters, digits, "-" and
// "_" right behind the marker. A "v=" counts only where it starts a parameter
// (right after "?", "&" or "#"), so "rev=2" or "dev=x" never name a video.
std::optional<std::string> extract_video_id(std::string_view link);

// A link to a YouTube channel: "/@name", "/channel/ID", "/c/name" or
// "/user/name" on one of VIDEO_SITE_HOSTS (except the short-link host),
// with or without a tab behind it ("/videos", "/featured", ...), a query or
// a fragment. A link that names a video or a playlist ("v=", "list=") is
// not one.
struct ChannelLink {
  // "@name", "channel/ID", "c/name" or "user/name", in lower case except
  // the case-sensitive channel id: the same channel however it was written.
  std::string key;
  // "https://www.youtube.com/<key as written>/videos": its uploads.
  std::string videos_url;
};
std::optional<ChannelLink> channel_link(std::string_view link);

// The title as a file-name stem: symbols and emoji removed, decorative
// separators turned into " - ", bracketed and trailing promotional notes
// ("(Official Video)", " - Lyrics") dropped unless they mark a version
// ("(Live)", "Remix"), at most MAX_TITLE_BYTES bytes, trimmed. Empty only
// when the title holds nothing usable.
std::string clean_title(std::string_view title);

}  // namespace lk
