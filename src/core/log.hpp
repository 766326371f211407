// One-line diagnostics on standard error. There is no log file; every line
// starts with a prefix naming its source, e.g. "[ytdlp-manager] ".
#pragma once

#include <string_view>

namespace lk {

// Writes prefix + message + "\n" with a single write, so lines from several
// threads never interleave.
void log_line(std::string_view prefix, std::string_view message);

namespace log_prefix {
inline constexpr std::string_view ytdlp_manager = "[ytdlp-manager] ";
inline constexpr std::string_view deno_manager = "[deno-manager] ";
inline constexpr std::string_view ffmpeg_manager = "[ffmpeg-manager] ";
inline constexpr std::string_view ytdlp = "[yt-dlp] ";
inline constexpr std::string_view download_index = "download-index: ";
inline constexpr std::string_view devhost = "[devhost] ";
inline constexpr std::string_view app = "[larkspur] ";
}  // namespace log_prefix

}  // namespace lk
