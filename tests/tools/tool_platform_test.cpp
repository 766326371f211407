// The per-platform tool table: the macOS row is checked here on every
// platform, through the same table the application reads.
#include <gtest/gtest.h>

#include <cerrno>

#include "tools/tool_platform.hpp"

namespace lk {
namespace {

// Compares the rows of the tool table with literal asset names, archive sources and folder orders,
// each row through its own accessor so that it does not matter which platform runs the test, and
// then checks the row and program folder chosen for the running process.
TEST(ToolPlatform, MacosRow) {
  const ToolPlatform& mac = macos_tool_platform();
  EXPECT_EQ(mac.ytdlp_asset, "yt-dlp_macos");
  EXPECT_EQ(mac.deno_asset, "deno-aarch64-apple-darwin.zip");
  EXPECT_EQ(mac.ffmpeg.kind, FfmpegSource::Kind::SiteArchive);
  EXPECT_EQ(mac.ffmpeg.archive_path, "/ffmpeg/getrelease/ffmpeg/zip");
  EXPECT_FALSE(mac.ffmpeg.checksum_path.empty());
  EXPECT_EQ(mac.ffmpeg.archive_suffix, "zip");
  // The order matters as well as the names: a lookup takes the first folder that holds the tool.
  EXPECT_EQ(mac.system_dirs[0], "/opt/homebrew/bin");
  EXPECT_EQ(mac.system_dirs[1], "/usr/local/bin");
}

TEST(ToolPlatform, LinuxRows) {
  struct Case {
    const ToolPlatform& row;
    std::string_view ytdlp, deno, ffmpeg;
  };
  const Case cases[] = {
      {linux_x86_64_tool_platform(), "yt-dlp_linux", "deno-x86_64-unknown-linux-gnu.zip",
       "ffmpeg-master-latest-linux64-gpl.tar.xz"},
      {linux_aarch64_tool_platform(), "yt-dlp_linux_aarch64", "deno-aarch64-unknown-linux-gnu.zip",
       "ffmpeg-master-latest-linuxarm64-gpl.tar.xz"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.row.ytdlp_asset, c.ytdlp);
    EXPECT_EQ(c.row.deno_asset, c.deno);
    EXPECT_EQ(c.row.ffmpeg.kind, FfmpegSource::Kind::GithubRelease);
    EXPECT_EQ(c.row.ffmpeg.repo, LINUX_FFMPEG_REPO);
    EXPECT_EQ(c.row.ffmpeg.asset, c.ffmpeg);
    EXPECT_EQ(c.row.ffmpeg.archive_suffix, "tar.xz");
    EXPECT_EQ(c.row.system_dirs[0], "/usr/local/bin");
    EXPECT_EQ(c.row.system_dirs[1], "/usr/bin");
  }
#if defined(__linux__) && defined(__x86_64__)
  // Addresses are compared, so the current platform must hand out this very row and not an equal
  // copy.
  EXPECT_EQ(&current_tool_platform(), &linux_x86_64_tool_platform());
#endif
}

TEST(ToolPlatform, RunningExecutableDirIsThisTestsFolder) {
  auto dir = running_executable_dir();
  ASSERT_TRUE(dir.has_value());
  // The name may be relative to the working folder, hence absolute(). equivalent() then asks
  // whether both paths lead to the same folder, so a different spelling or a symbolic link does no
  // harm.
  const std::filesystem::path self = std::filesystem::absolute(program_invocation_name);
  EXPECT_TRUE(std::filesystem::equivalent(*dir, self.parent_path()));
}

}  // namespace
}  // namespace lk
