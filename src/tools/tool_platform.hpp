// What differs per operating system in tool provisioning: the release asset
// names, where ffmpeg comes from, and the folders where system-wide copies
// of the tools are looked for. One row per platform; the row of the build's
// own platform is chosen at build time, and every row can be read (and
// tested) on any platform.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string_view>

namespace lk {

// Where a platform's ffmpeg archive comes from. Every source must publish a
// SHA-256 of its archive; the archive is checked against it before anything
// is extracted.
struct FfmpegSource {
  enum class Kind {
    // A download site (Endpoints::ffmpeg_site): the archive at
    // `archive_path`, its SHA-256 in a checksum file at `checksum_path` on
    // the same host. An empty checksum path means none is published, and the
    // source is refused.
    SiteArchive,
    // The latest release of a GitHub repository (Endpoints::github_api),
    // whose asset carries a SHA-256 digest.
    GithubRelease,
  };
  Kind kind;
  std::string_view archive_path;   // SiteArchive
  std::string_view checksum_path;  // SiteArchive
  std::string_view repo;           // GithubRelease: "owner/name"
  std::string_view asset;          // GithubRelease: asset name
  // The archive's companion suffix in the tool directory ("zip", "tar.xz").
  std::string_view archive_suffix;
};

struct ToolPlatform {
  std::string_view name;         // "macos", "linux-x86_64", "linux-aarch64"
  std::string_view ytdlp_asset;  // the yt-dlp release asset (a single executable)
  std::string_view deno_asset;   // the deno release asset (a ZIP archive)
  FfmpegSource ffmpeg;
  // Folders holding system-wide copies of yt-dlp, deno and ffmpeg, in order.
  std::array<std::string_view, 2> system_dirs;
};

// GitHub repositories of the release sources.
inline constexpr std::string_view YTDLP_REPO = "yt-dlp/yt-dlp";
inline constexpr std::string_view DENO_REPO = "denoland/deno";
// Static Linux builds of ffmpeg; each release asset carries a SHA-256 digest.
inline constexpr std::string_view LINUX_FFMPEG_REPO = "BtbN/FFmpeg-Builds";

const ToolPlatform& macos_tool_platform();
const ToolPlatform& linux_x86_64_tool_platform();
const ToolPlatform& linux_aarch64_tool_platform();

// The row of the platform this program was built for.
const ToolPlatform& current_tool_platform();

// The folder of the running program; nothing when it cannot be determined.
std::optional<std::filesystem::path> running_executable_dir();

}  // namespace lk
