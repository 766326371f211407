/*
 * Holds one constant table row per platform and finds the folder of the running program. The rows
 * are static, so the references handed out stay valid for the life of the process. The build's own
 * row and the way the executable is found are both fixed by the preprocessor.
 */
#include "tools/tool_platform.hpp"

#if defined(__APPLE__)
#include <mach-o/dyld.h>

#include <vector>
#else
#include <unistd.h>

#include <vector>
#endif

namespace lk {

const ToolPlatform& macos_tool_platform() {
  static constexpr ToolPlatform row{
      "macos",
      "yt-dlp_macos",
      "deno-aarch64-apple-darwin.zip",
      FfmpegSource{FfmpegSource::Kind::SiteArchive, "/ffmpeg/getrelease/ffmpeg/zip",
                   // The checksum file published beside the archive.
                   "/ffmpeg/getrelease/ffmpeg/zip.sha256", {}, {}, "zip"},
      {"/opt/homebrew/bin", "/usr/local/bin"},
  };
  return row;
}

const ToolPlatform& linux_x86_64_tool_platform() {
  static constexpr ToolPlatform row{
      "linux-x86_64",
      "yt-dlp_linux",
      "deno-x86_64-unknown-linux-gnu.zip",
      FfmpegSource{FfmpegSource::Kind::GithubRelease, {}, {}, LINUX_FFMPEG_REPO,
                   "ffmpeg-master-latest-linux64-gpl.tar.xz", "tar.xz"},
      {"/usr/local/bin", "/usr/bin"},
  };
  return row;
}

const ToolPlatform& linux_aarch64_tool_platform() {
  static constexpr ToolPlatform row{
      "linux-aarch64",
      "yt-dlp_linux_aarch64",
      "deno-aarch64-unknown-linux-gnu.zip",
      FfmpegSource{FfmpegSource::Kind::GithubRelease, {}, {}, LINUX_FFMPEG_REPO,
                   "ffmpeg-master-latest-linuxarm64-gpl.tar.xz", "tar.xz"},
      {"/usr/local/bin", "/usr/bin"},
  };
  return row;
}

const ToolPlatform& current_tool_platform() {
#if defined(__APPLE__)
  return macos_tool_platform();
#elif defined(__aarch64__)
  return linux_aarch64_tool_platform();
#else
  // Every build that is neither Apple nor 64-bit ARM gets this row.
  return linux_x86_64_tool_platform();
#endif
}

std::optional<std::filesystem::path> running_executable_dir() {
  std::filesystem::path exe;
#if defined(__APPLE__)
  std::uint32_t size = 0;
  // The first call passes no room and only learns the size needed; the second fills a zeroed
  // buffer one byte larger, so the text is terminated.
  _NSGetExecutablePath(nullptr, &size);
  std::vector<char> buf(size + 1, '\0');
  if (_NSGetExecutablePath(buf.data(), &size) != 0) return std::nullopt;
  exe = buf.data();
#else
  std::error_code ec;
  // The kernel keeps this link pointing at the running executable, so neither argv[0] nor the
  // working folder matters.
  exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
#endif
  if (exe.empty() || !exe.has_parent_path()) return std::nullopt;
  return exe.parent_path();
}

}  // namespace lk
