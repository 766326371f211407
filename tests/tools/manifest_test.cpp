// The manifest of the verified yt-dlp and the SHA-256 helpers.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>

#include "support/temp_home.hpp"
#include "tools/manifest.hpp"

namespace lk {
namespace {

using lk::test::read_text;
using lk::test::TempDir;
using lk::test::write_text;

// The SHA-256 of the three bytes "abc", a well-known test value. The manifest tests write "abc" as
// the binary, so this digest and the size 3 belong together.
constexpr const char* kAbcSha = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

// Sets access and modification time to a whole second, with zero microseconds. The helper returns
// void because ASSERT_EQ needs that; a failure there leaves only the helper, and the calling test
// goes on.
void set_mtime(const fs::path& p, long secs) {
  timeval tv[2] = {{secs, 0}, {secs, 0}};
  ASSERT_EQ(::utimes(p.c_str(), tv), 0);
}

TEST(Sha256, FilesAndBytes) {
  TempDir dir;
  write_text(dir.path() / "abc", "abc");
  EXPECT_EQ(sha256_hex("abc"), kAbcSha);
  EXPECT_EQ(sha256_file(dir.path() / "abc").value(), kAbcSha);
  // More than one 64 KiB chunk.
  const std::string big(200000, 'z');
  // 200000 bytes are three full chunks of 65536 and a last one of 3392, so both the joining of
  // chunks and a short final read are covered.
  write_text(dir.path() / "big", big);
  EXPECT_EQ(sha256_file(dir.path() / "big").value(), sha256_hex(big));

  auto missing = sha256_file(dir.path() / "nope");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "Could not open " + (dir.path() / "nope").string() + " for hashing");
  // A folder can be opened but not read, which is why this message differs from the one for a
  // missing file.
  auto folder = sha256_file(dir.path());
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.error().message(), "Could not read " + dir.path().string() + " for hashing");

  EXPECT_TRUE(same_digest("ABCdef", "abcDEF"));
  EXPECT_FALSE(same_digest("abc", "abcd"));
  EXPECT_FALSE(same_digest("abg", "abG"));  // only a-f fold
}

TEST(Manifest, WrittenPrettyInFieldOrder) {
  TempDir dir;
  const fs::path bin = dir.path() / "yt-dlp";
  write_text(bin, "abc");
  // The time must be set after the file is written, since writing would replace it with the
  // current time.
  set_mtime(bin, 1700000000);
  ASSERT_TRUE(write_manifest(bin, "2025.09.26").ok());
  // The text is compared byte by byte: two-space indent, fixed key order, size and time as plain
  // numbers, and no newline after the closing brace.
  EXPECT_EQ(read_text(dir.path() / "yt-dlp.manifest.json"),
            std::string("{\n  \"version\": \"2025.09.26\",\n  \"sha256\": \"") + kAbcSha +
                "\",\n  \"size\": 3,\n  \"modified_unix_secs\": 1700000000\n}");
  // The result is the recorded version, not just a yes; it is empty when the manifest does not
  // fit.
  EXPECT_EQ(manifest_is_current(bin), "2025.09.26");

  auto missing = write_manifest(dir.path() / "absent", "1");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "Could not stat " + (dir.path() / "absent").string());
}

TEST(Manifest, IsCurrentOnlyWhileItDescribesTheBinary) {
  struct Case {
    const char* what;
    std::string manifest;  // with SHA and MTIME placeholders filled in below
    bool current;
  };
  const std::string sha = kAbcSha;
  std::string upper = sha;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The binary is the same for each row: "abc", 3 bytes, time 1700000000. The rows with "other" in
  // their label change a single value, so that value alone must make the manifest stale. The array
  // form is read by position as version, digest, size, seconds and needs exactly four items; three
  // or five are refused.
  const Case cases[] = {
      {"as written", R"({"version":"v1","sha256":")" + sha + R"(","size":3,"modified_unix_secs":1700000000})", true},
      {"uppercase digest", R"({"version":"v1","sha256":")" + upper + R"(","size":3,"modified_unix_secs":1700000000})",
       true},
      {"any order, extra key",
       R"({"modified_unix_secs":1700000000,"extra":[1,2],"size":3,"sha256":")" + sha + R"(","version":"v1"})", true},
      {"array form", R"(["v1",")" + sha + R"(",3,1700000000])", true},
      {"missing size", R"({"version":"v1","sha256":")" + sha + R"(","modified_unix_secs":1700000000})", false},
      {"repeated key",
       R"({"version":"v0","version":"v1","sha256":")" + sha + R"(","size":3,"modified_unix_secs":1700000000})", false},
      {"size as text", R"({"version":"v1","sha256":")" + sha + R"(","size":"3","modified_unix_secs":1700000000})",
       false},
      {"short array", R"(["v1",")" + sha + R"(",3])", false},
      {"long array", R"(["v1",")" + sha + R"(",3,1700000000,5])", false},
      {"other size", R"({"version":"v1","sha256":")" + sha + R"(","size":4,"modified_unix_secs":1700000000})", false},
      {"other second", R"({"version":"v1","sha256":")" + sha + R"(","size":3,"modified_unix_secs":1700000001})",
       false},
      {"other digest",
       R"({"version":"v1","sha256":")" + std::string(64, '0') + R"(","size":3,"modified_unix_secs":1700000000})",
       false},
      {"not json", "{", false},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const fs::path bin = dir.path() / "yt-dlp";
    write_text(bin, "abc");
    set_mtime(bin, 1700000000);
    // The manifest is written by hand here, because write_manifest would not produce the odd forms
    // that the reader has to accept or refuse.
    write_text(dir.path() / "yt-dlp.manifest.json", c.manifest);
    EXPECT_EQ(manifest_is_current(bin).has_value(), c.current) << c.what;
    // The value may be taken only when one is expected; dereferencing an empty optional is
    // undefined.
    if (c.current) {
      EXPECT_EQ(*manifest_is_current(bin), "v1") << c.what;
    }
  }
}

TEST(Manifest, TouchingTheBinaryMakesItStale) {
  TempDir dir;
  const fs::path bin = dir.path() / "yt-dlp";
  write_text(bin, "abc");
  set_mtime(bin, 1700000000);
  ASSERT_TRUE(write_manifest(bin, "v1").ok());
  // Shows that the manifest fits first, so the later failure can only come from the new time.
  ASSERT_TRUE(manifest_is_current(bin).has_value());
  // Digest and size still match, yet a time 123 seconds later is enough to make the manifest
  // stale.
  set_mtime(bin, 1700000123);  // same content, new time
  EXPECT_FALSE(manifest_is_current(bin).has_value());
  // The manifest file stays on disk, so this checks that a missing binary gives an empty result
  // even with a manifest beside it.
  fs::remove(bin);
  EXPECT_FALSE(manifest_is_current(bin).has_value());
}

}  // namespace
}  // namespace lk
