// A download into a folder on a full disk, with the real yt-dlp and ffmpeg
// on a loopback clip: a small tmpfs (the tests run as root) stands for the
// user's full disk. The failure is told as such, naming the folder, and the
// record keeps it.
#include <sys/mount.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "support/devhost_client.hpp"
#include "support/temp_home.hpp"
#include "support/ytdlp_fixtures.hpp"

namespace lk {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A tmpfs of `bytes` mounted on a fresh folder for the test's life.
class SmallDisk {
 public:
  explicit SmallDisk(std::size_t bytes) {
    const std::string options = "size=" + std::to_string(bytes);
    if (::mount("larkspur-test", dir_.path().c_str(), "tmpfs", 0, options.c_str()) == 0) {
      mounted_ = true;
    } else {
      error_ = std::strerror(errno);
    }
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(dir_.path().c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  const std::string& error() const { return error_; }
  const fs::path& path() const { return dir_.path(); }

 private:
  test::TempDir dir_;
  bool mounted_ = false;
  std::string error_;
};

TEST(DiskFull, ADownloadOntoAFullDiskSaysSoAndNamesTheFolder) {
  test::TempDir home, media;
  const fs::path clip = test::make_test_clip(media.path(), "clip.mp4", 4);
  ASSERT_GT(fs::file_size(clip), 64u * 1024) << "the clip must not fit the small disk";
  test::MediaServer server(clip);
  SmallDisk disk(32 * 1024);
  ASSERT_TRUE(disk.mounted()) << "mount tmpfs: " << disk.error();

  const fs::path tools = test::home_dirs(home.path()).tools;
  fs::create_directories(tools);
  fs::copy_file(fs::path(LARKSPUR_TEST_FIXTURES) / "downloads" / "youtube-wrapper", tools / "yt-dlp");
  fs::permissions(tools / "yt-dlp", fs::perms::owner_all);
  test::DevHostProcess host(home.path(), {}, {"LARKSPUR_TEST_MEDIA_URL=" + server.url()});
  test::BridgeClient client(host);

  const json args = {{"downloadId", "full"}, {"url", "https://www.youtube.com/watch?v=AAAAAAAAAAA"},
                     {"format", "mp4"},      {"quality", "best"},
                     {"outputPath", disk.path().string()}, {"title", "Too Big"}};
  ASSERT_EQ(client.call("start_download", args)["ok"], "full");
  auto failed = client.wait_event("download_error", 120s, "full");
  ASSERT_TRUE(failed) << host.stderr_text();
  const json& payload = (*failed)["payload"];
  EXPECT_EQ(payload.value("errorKind", ""), "diskFull") << payload.dump();
  EXPECT_NE(payload.value("errorHint", "").find(disk.path().string()), std::string::npos) << payload.dump();
  EXPECT_NE(payload.value("error", "").find("No space left on device"), std::string::npos) << payload.dump();

  json listed = client.call("get_downloads", nullptr)["ok"];
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["status"], "failed");
  EXPECT_EQ(listed[0]["errorKind"], "diskFull");
  EXPECT_FALSE(fs::exists(disk.path() / "Too Big.mp4"));
}

}  // namespace
}  // namespace lk
