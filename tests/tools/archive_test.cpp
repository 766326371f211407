// Taking the tool out of its archive, with archives built here.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "support/archive_builder.hpp"
#include "support/temp_home.hpp"
#include "tools/archive.hpp"

namespace lk {
namespace {

using lk::test::make_tar;
using lk::test::make_zip;
using lk::test::TarFilter;
using lk::test::TempDir;
using lk::test::ZipEntry;
using lk::test::ZipMethod;

// The plain tool name counts only as a whole last path part, so "bin/deno" and "/deno" match while
// "xdeno" and "denoland" do not. The ".exe" form is narrower: "deno.exe" matches alone,
// "bin/deno.exe" does not. Case matters, and a trailing slash, as in "ffmpeg/", marks a folder and
// never matches.
TEST(ToolArchive, EntryNameRule) {
  const std::tuple<Tool, const char*, bool> cases[] = {
      {Tool::Deno, "deno", true},         {Tool::Deno, "bin/deno", true},
      {Tool::Deno, "/deno", true},        {Tool::Deno, "deno.exe", true},
      {Tool::Deno, "denoland", false},    {Tool::Deno, "bin/deno.exe", false},
      {Tool::Deno, "Deno", false},        {Tool::Deno, "xdeno", false},
      {Tool::Ffmpeg, "ffmpeg", true},     {Tool::Ffmpeg, "ffmpeg-7.1/bin/ffmpeg", true},
      {Tool::Ffmpeg, "ffmpeg.exe", true}, {Tool::Ffmpeg, "bin/ffprobe", false},
      {Tool::Ffmpeg, "ffmpeg/", false},
  };
  for (const auto& [tool, name, want] : cases) EXPECT_EQ(is_tool_entry(tool, name), want) << name;
}

TEST(ToolArchive, ExtractsTheFirstMatchingEntryWhateverItsCompression) {
  const std::string body(70000, 'b');  // big enough to really compress
  struct Case {
    std::vector<ZipEntry> entries;
    std::string want;
  };
  // The long bodies end in a different word per method, so text from the wrong entry or method
  // cannot pass. The Stored row also puts a file with another name first, which extraction has to
  // skip.
  const Case cases[] = {
      {{{"deno", "only", ZipMethod::Deflate}}, "only"},
      {{{"README.md", "x", ZipMethod::Stored}, {"bin/deno", body + "stored", ZipMethod::Stored}}, body + "stored"},
      {{{"bin/deno", body + "deflate", ZipMethod::Deflate}}, body + "deflate"},
      {{{"bin/deno", body + "bzip2", ZipMethod::Bzip2}}, body + "bzip2"},
      {{{"bin/deno", body + "zstd", ZipMethod::Zstd}}, body + "zstd"},
      // A folder that matches the name is not the program; the first file is.
      {{{"x/deno/", ""}, {"a/deno", "first"}, {"deno", "second"}}, "first"},
  };
  for (const auto& c : cases) {
    // A new folder per case keeps files left by one case from satisfying or upsetting the checks
    // of the next.
    TempDir dir;
    const fs::path path = dir.path() / "deno";
    auto r = extract_tool(Tool::Deno, path, make_zip(c.entries), "zip");
    ASSERT_TRUE(r.ok()) << c.entries.back().name << ": " << r.error().chain();
    EXPECT_EQ(lk::test::read_text(path), c.want);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask 07777 drops the file type bits but keeps setuid, setgid and sticky, so this demands
    // exactly 0755 with none of those set.
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    // The archive is written beside the target as "deno.zip" and the program is staged as
    // "deno.download.tmp"; neither may remain after success.
    EXPECT_FALSE(fs::exists(dir.path() / "deno.zip"));
    EXPECT_FALSE(fs::exists(dir.path() / "deno.download.tmp"));
  }
}

TEST(ToolArchive, ReadsTarXzAsTheLinuxFfmpegBuildsShipIt) {
  TempDir dir;
  const fs::path path = dir.path() / "ffmpeg";
  // A folder entry and ffprobe, in the same bin folder, come before the wanted program, so
  // extraction has to read past both.
  const std::string txz = make_tar({{"ffmpeg-master-latest-linux64-gpl/", ""},
                                    {"ffmpeg-master-latest-linux64-gpl/bin/ffprobe", "probe"},
                                    {"ffmpeg-master-latest-linux64-gpl/bin/ffmpeg", "the ffmpeg"}},
                                   TarFilter::Xz);
  auto r = extract_tool(Tool::Ffmpeg, path, txz, "tar.xz");
  ASSERT_TRUE(r.ok()) << r.error().chain();
  EXPECT_EQ(lk::test::read_text(path), "the ffmpeg");
  // The archive's file name is the tool name plus the kind passed in, here "ffmpeg" and "tar.xz".
  EXPECT_FALSE(fs::exists(dir.path() / "ffmpeg.tar.xz"));
}

// The steps share one folder and depend on their order: the damaged-entry check needs the target
// path still absent, and only after it is a folder put there.
TEST(ToolArchive, FailuresSayWhatWentWrong) {
  TempDir dir;
  const fs::path path = dir.path() / "deno";

  // No matching entry: the archive is removed, nothing is written.
  auto none = extract_tool(Tool::Deno, path, make_zip({{"denoland", "x"}}), "zip");
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().message(), "deno binary not found inside zip");
  EXPECT_FALSE(fs::exists(dir.path() / "deno.zip"));
  EXPECT_FALSE(fs::exists(path));

  // Not an archive at all: the archive file stays for a look.
  auto junk = extract_tool(Tool::Deno, path, "this is not a zip file", "zip");
  ASSERT_FALSE(junk.ok());
  EXPECT_EQ(junk.error().message(), "Could not read deno zip");
  EXPECT_TRUE(fs::exists(dir.path() / "deno.zip"));

  auto bad_tar = extract_tool(Tool::Ffmpeg, dir.path() / "ffmpeg", "garbage", "tar.xz");
  ASSERT_FALSE(bad_tar.ok());
  EXPECT_EQ(bad_tar.error().message(), "Could not read ffmpeg archive");

  // A damaged entry: the data does not inflate.
  std::string zip = make_zip({{"deno", std::string(5000, 'q'), ZipMethod::Deflate}});
  // A zip local header has 30 fixed bytes, then the name, here 4 for "deno". With no extra field
  // the data starts at 34, so bytes 40 and 41 lie inside the compressed stream. XOR with a nonzero
  // mask is sure to change both.
  zip[40] = static_cast<char>(zip[40] ^ 0x5A);
  zip[41] = static_cast<char>(zip[41] ^ 0x5A);
  auto damaged = extract_tool(Tool::Deno, path, zip, "zip");
  ASSERT_FALSE(damaged.ok());
  EXPECT_EQ(damaged.error().message(), "Could not extract deno");
  EXPECT_FALSE(fs::exists(path));
  EXPECT_FALSE(fs::exists(dir.path() / "deno.download.tmp"));  // the staging file is removed

  // The extracted program cannot be moved into place (a folder is in the way).
  fs::create_directories(path / "in-the-way");
  auto blocked = extract_tool(Tool::Deno, path, make_zip({{"deno", "x"}}), "zip");
  ASSERT_FALSE(blocked.ok());
  EXPECT_EQ(blocked.error().message(), "Could not extract deno");
  EXPECT_TRUE(fs::is_directory(path / "in-the-way"));
  EXPECT_FALSE(fs::exists(dir.path() / "deno.download.tmp"));
  fs::remove_all(path);

  // The archive cannot be written where the tool should go.
  auto nowhere = extract_tool(Tool::Deno, dir.path() / "missing" / "deno", make_zip({{"deno", "x"}}), "zip");
  ASSERT_FALSE(nowhere.ok());
  EXPECT_EQ(nowhere.error().message(), "Could not write deno zip");
}

}  // namespace
}  // namespace lk
