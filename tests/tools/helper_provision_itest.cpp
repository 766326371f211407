// Provisioning deno and ffmpeg: verified archives from a stand-in GitHub
// (and, for the macOS row, a download site with a checksum file), broken
// copies, system copies, and no network at all.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/tool_env_fixture.hpp"
#include "tools/manifest.hpp"

namespace lk {
namespace {

using lk::test::FakeAsset;
using lk::test::FixtureResponse;
using lk::test::FixtureServer;
using lk::test::make_tar;
using lk::test::make_zip;
using lk::test::read_text;
using lk::test::script_printing;
using lk::test::TarFilter;
using lk::test::ZipMethod;
using ::testing::HasSubstr;

// These names serve both to publish a release and to count its downloads, so they must equal the
// repository and asset that the provisioning code asks for on this platform.
constexpr const char* kDenoRepo = "denoland/deno";
constexpr const char* kDenoAsset = "deno-x86_64-unknown-linux-gnu.zip";
constexpr const char* kFfmpegRepo = "BtbN/FFmpeg-Builds";
constexpr const char* kFfmpegAsset = "ffmpeg-master-latest-linux64-gpl.tar.xz";

// What the fake programs print for their version check. The expected versions are cut out of these
// lines: "2.1.4" is the second word here, "7.1" the third word of the ffmpeg line.
const std::string kDenoOut = "deno 2.1.4 (stable, release, x86_64-unknown-linux-gnu)";
const std::string kFfmpegOut = "ffmpeg version 7.1 Copyright (c) 2000-2024 the FFmpeg developers";

// Builds the archives and runs the provisioning calls against the fixture's env. The tests steer
// the outcome by what they place in the tools, local and brew folders and what they publish on gh;
// googletest makes a new fixture object for each test, so changes to env do not carry over.
class HelperProvision : public lk::test::ToolEnvTest {
 protected:
  // The license comes first, so the program has to be found by name and not by position. `script`
  // becomes the installed program's whole content.
  std::string deno_zip(const std::string& script) {
    return make_zip({{"LICENSE.md", "MIT", ZipMethod::Deflate}, {"deno", script, ZipMethod::Deflate}});
  }
  std::string ffmpeg_txz(const std::string& script) {
    return make_tar({{"ffmpeg-master-latest-linux64-gpl/bin/ffprobe", "probe"},
                     {"ffmpeg-master-latest-linux64-gpl/bin/ffmpeg", script}},
                    TarFilter::Xz);
  }
  // The lambda reads env when it is called, so a test must change env before calling this; the
  // same holds for ffmpeg().
  Result<ToolRecord> deno() {
    return run([&] { return ensure_deno(env); });
  }
  Result<ToolRecord> ffmpeg() {
    return run([&] { return ensure_ffmpeg(env); });
  }
};

TEST_F(HelperProvision, DenoComesFromItsVerifiedReleaseAndStaysWhileItRuns) {
  gh.publish(kDenoRepo, "v2.1.4", {{kDenoAsset, deno_zip(script_printing(kDenoOut))}});
  // Capturing starts right before the call, because the log goes to stderr and only the lines of
  // this one call should be examined.
  testing::internal::CaptureStderr();
  auto r = deno();
  const std::string log = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r.ok()) << r.error().chain();
  // Comparing the dumped text, not single fields, also pins the key order and the compact form of
  // the JSON.
  EXPECT_EQ(to_json(*r).dump(), R"({"installed":true,"source":"managed","version":"2.1.4","path":")" +
                                    (tools / "deno").string() + "\"}");
  EXPECT_EQ(mode_of(tools / "deno"), 0755u);
  EXPECT_FALSE(fs::exists(tools / "deno.zip"));
  // The three escaped bytes are the UTF-8 form of a right arrow.
  EXPECT_THAT(log, HasSubstr("[deno-manager] downloading verified deno zip \xE2\x86\x92 " + (tools / "deno").string()));
  // The deno download also logs under the "ytdlp-manager" prefix, so both prefixes show up in one
  // run.
  EXPECT_THAT(log, HasSubstr("[ytdlp-manager] downloading verified GitHub asset " + std::string(kDenoAsset)));
  EXPECT_THAT(log, HasSubstr("[deno-manager] extracted to " + (tools / "deno").string() + "\n"));
  EXPECT_THAT(log, HasSubstr("[deno-manager] chmod 0755 ok\n"));

  // The second call finds a managed copy that runs and keeps it. The download count staying at 1
  // proves that no new fetch took place.
  auto again = deno();
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->source, "managed");
  EXPECT_EQ(gh.downloads(kDenoRepo, kDenoAsset), 1u);
}

TEST_F(HelperProvision, ABrokenDenoIsSetAsideAndReplacedBeforeTheSystemOneIsConsidered) {
  // All three sources are present: a managed copy that exits with 1, a working system copy at
  // 1.46.0 and a release at 2.1.4. The reported version therefore tells which one was chosen.
  put_program(tools / "deno", "#!/bin/sh\nexit 1\n");
  put_program(local / "deno", script_printing("deno 1.46.0 (stable)"));
  gh.publish(kDenoRepo, "v2.1.4", {{kDenoAsset, deno_zip(script_printing(kDenoOut))}});
  auto fresh = deno();
  ASSERT_TRUE(fresh.ok());
  EXPECT_EQ(fresh->source, "managed");
  EXPECT_EQ(fresh->version, "2.1.4");
  // The old program is moved aside, not deleted: its exact content is found again under
  // "deno.broken".
  EXPECT_EQ(read_text(tools / "deno.broken"), "#!/bin/sh\nexit 1\n");

  // When the download cannot be had, the system copy answers.
  fs::remove(tools / "deno");
  struct Case {
    const char* what;
    std::string zip;
    FakeAsset::Digest digest;
    std::string logged;
  };
  // Each row stops the download at a later stage: at the digest, at the search inside the archive,
  // and at the first run of the extracted program. The last script exits with 3 and prints "no" to
  // stderr, which gives "exit=3 stderr=no" in the log.
  const Case cases[] = {
      {"digest differs", deno_zip(script_printing(kDenoOut)), FakeAsset::Digest::Wrong,
       "[deno-manager] download failed: SHA-256 mismatch for " + std::string(kDenoAsset) + ": expected "},
      {"no deno inside", make_zip({{"denoland", "x"}}), FakeAsset::Digest::Correct,
       "[deno-manager] download failed: deno binary not found inside zip"},
      {"deno does not run", deno_zip("#!/bin/sh\necho no >&2\nexit 3\n"), FakeAsset::Digest::Correct,
       "[deno-manager] downloaded deno at " + (tools / "deno").string() +
           " doesn't run: deno --version exit=3 stderr=no"},
  };
  for (const auto& c : cases) {
    gh.publish(kDenoRepo, "v2.1.5", {{kDenoAsset, c.zip, c.digest}});
    testing::internal::CaptureStderr();
    auto r = deno();
    const std::string log = testing::internal::GetCapturedStderr();
    // A failed download is not an error for the caller: it is logged, and the result names the
    // system copy.
    ASSERT_TRUE(r.ok()) << c.what;
    EXPECT_EQ(to_json(*r).dump(), R"({"installed":true,"source":"system","version":"1.46.0","path":")" +
                                      (local / "deno").string() + "\"}")
        << c.what;
    EXPECT_THAT(log, HasSubstr(c.logged)) << c.what;
    // This matters most for the last row, where the program was already extracted to this path and
    // must be gone once it fails to run.
    EXPECT_FALSE(fs::exists(tools / "deno")) << c.what;
    EXPECT_FALSE(fs::exists(tools / "deno.zip")) << c.what;
  }
}

// The order differs from deno: a working system ffmpeg is taken before any download is tried, even
// when the managed copy was broken and has been set aside.
TEST_F(HelperProvision, FfmpegPrefersAWorkingSystemCopyToADownload) {
  put_program(tools / "ffmpeg", "#!/bin/sh\nexit 1\n");
  put_program(local / "ffmpeg", script_printing("ffmpeg version 5.1.6-0+deb12u1 Copyright"));
  put_program(brew / "ffmpeg", "#!/bin/sh\nexit 1\n");  // exists but does not run: skipped
  // A good release is on offer, so the zero downloads checked at the end show a choice and not a
  // lack of supply.
  gh.publish(kFfmpegRepo, "latest", {{kFfmpegAsset, ffmpeg_txz(script_printing(kFfmpegOut))}});
  auto r = ffmpeg();
  ASSERT_TRUE(r.ok());
  // The version is the whole word after "version", so the distribution suffix "-0+deb12u1" stays
  // in it.
  EXPECT_EQ(to_json(*r).dump(), R"({"installed":true,"source":"system","version":"5.1.6-0+deb12u1","path":")" +
                                    (local / "ffmpeg").string() + "\"}");
  EXPECT_TRUE(fs::exists(tools / "ffmpeg.broken"));
  EXPECT_FALSE(fs::exists(tools / "ffmpeg"));
  EXPECT_EQ(gh.downloads(kFfmpegRepo, kFfmpegAsset), 0u);
}

TEST_F(HelperProvision, LinuxFfmpegComesFromAVerifiedStaticBuildRelease) {
  // No system copy is placed in this test, which leaves the release as the only source.
  gh.publish(kFfmpegRepo, "latest", {{kFfmpegAsset, ffmpeg_txz(script_printing(kFfmpegOut))}});
  testing::internal::CaptureStderr();
  auto r = ffmpeg();
  const std::string log = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r.ok()) << r.error().chain();
  EXPECT_EQ(to_json(*r).dump(), R"({"installed":true,"source":"managed","version":"7.1","path":")" +
                                    (tools / "ffmpeg").string() + "\"}");
  EXPECT_FALSE(fs::exists(tools / "ffmpeg.tar.xz"));
  EXPECT_THAT(log, HasSubstr("[ffmpeg-manager] extracted to "));

  // A release whose digest does not match is refused; with no system copy
  // the result is missing.
  fs::remove(tools / "ffmpeg");
  gh.publish(kFfmpegRepo, "latest", {{kFfmpegAsset, ffmpeg_txz(script_printing(kFfmpegOut)), FakeAsset::Digest::Wrong}});
  testing::internal::CaptureStderr();
  auto refused = ffmpeg();
  const std::string refused_log = testing::internal::GetCapturedStderr();
  // Finding no ffmpeg at all is still an ok result, with "installed" false and source "missing";
  // callers must look at the record and not only at ok().
  ASSERT_TRUE(refused.ok());
  EXPECT_EQ(to_json(*refused).dump(), R"({"installed":false,"source":"missing","version":"","path":""})");
  EXPECT_THAT(refused_log, HasSubstr("[ffmpeg-manager] download failed: SHA-256 mismatch for " + std::string(kFfmpegAsset)));
  EXPECT_FALSE(fs::exists(tools / "ffmpeg"));
}

TEST_F(HelperProvision, MacosFfmpegComesFromTheSiteOnlyWithAMatchingChecksum) {
  FixtureServer site(FixtureServer::Https);
  // The platform row is chosen through this pointer, so the macOS path can be tested on another
  // system.
  env.platform = &macos_tool_platform();
  env.ffmpeg_site = site.base_url();
  const std::string zip = make_zip({{"ffmpeg", script_printing(kFfmpegOut), ZipMethod::Deflate}});
  // The digest is taken from the very bytes served below, so a row passes or fails by its checksum
  // text alone.
  const std::string sum = sha256_hex(zip);

  struct Case {
    const char* what;
    // With nullopt the checksum address is taken off the server, so asking for it gives an HTTP
    // status error.
    std::optional<FixtureResponse> checksum;
    std::string logged;  // empty: installs
  };
  const Case cases[] = {
      {"sha256sum format", FixtureResponse::text(sum + "  ffmpeg-7.1.zip\n"), ""},
      {"bare, uppercase", FixtureResponse::text([&] {
         // The cast to unsigned char is needed because std::toupper is undefined for negative
         // values other than EOF. Hex digits must match whatever their case.
         std::string s = sum;
         for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         return s;
       }()),
       ""},
      {"no checksum published", std::nullopt,
       "[ffmpeg-manager] download failed: HTTP status error for ffmpeg checksum"},
      {"checksum of something else", FixtureResponse::text(sha256_hex("other") + "\n"),
       "[ffmpeg-manager] download failed: SHA-256 mismatch for ffmpeg zip: expected " + sha256_hex("other") +
           ", got " + sum},
      {"not a checksum", FixtureResponse::text("<html>moved</html>"),
       "[ffmpeg-manager] download failed: The ffmpeg checksum file holds no SHA-256 digest"},
  };
  for (const auto& c : cases) {
    // The first two rows install a working copy; left in place, it would be reused and the later
    // rows would download nothing.
    fs::remove(tools / "ffmpeg");
    site.serve("/ffmpeg/getrelease/ffmpeg/zip", FixtureResponse::bytes(zip));
    if (c.checksum) {
      site.serve("/ffmpeg/getrelease/ffmpeg/zip.sha256", *c.checksum);
    } else {
      // The server is shared by all rows and would otherwise go on serving the checksum of the row
      // before.
      site.remove("/ffmpeg/getrelease/ffmpeg/zip.sha256");
    }
    testing::internal::CaptureStderr();
    auto r = ffmpeg();
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(r.ok()) << c.what;
    if (c.logged.empty()) {
      EXPECT_EQ(r->source, "managed") << c.what << log;
      EXPECT_EQ(r->version, "7.1") << c.what;
      EXPECT_FALSE(fs::exists(tools / "ffmpeg.zip")) << c.what;
    } else {
      // No system ffmpeg is placed here, so a refused download ends in "missing" and not in a
      // fallback.
      EXPECT_EQ(r->source, "missing") << c.what;
      EXPECT_THAT(log, HasSubstr(c.logged)) << c.what;
      EXPECT_FALSE(fs::exists(tools / "ffmpeg")) << c.what;
    }
  }

  // A source that publishes no checksum at all is refused outright.
  ToolPlatform unchecked = macos_tool_platform();
  unchecked.ffmpeg.checksum_path = {};
  env.platform = &unchecked;
  fs::remove(tools / "ffmpeg");
  // The rows above already fetched the zip, so the count is compared with this value and not with
  // zero. No new hit means the refusal comes before the download.
  const auto before = site.hits("/ffmpeg/getrelease/ffmpeg/zip");
  testing::internal::CaptureStderr();
  auto r = ffmpeg();
  const std::string log = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->source, "missing");
  EXPECT_THAT(log, HasSubstr("[ffmpeg-manager] download failed: No SHA-256 is published for the ffmpeg zip"));
  EXPECT_EQ(site.hits("/ffmpeg/getrelease/ffmpeg/zip"), before);
}

TEST_F(HelperProvision, WithoutNetworkOrCopiesBothAreMissing) {
  env.github_api = lk::test::refused_url("");
  // Both functions have the same signature, which lets one loop run them through a pointer and
  // expect the same record.
  for (auto* ensure : {&ensure_deno, &ensure_ffmpeg}) {
    auto r = run([&] { return (*ensure)(env); });
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(to_json(*r).dump(), R"({"installed":false,"source":"missing","version":"","path":""})");
  }
  // Having no tool folder is a different matter from having no tool: it is returned as an error,
  // not as a "missing" record.
  env.roots.tool_dir.reset();
  auto no_home = deno();
  ASSERT_FALSE(no_home.ok());
  EXPECT_EQ(no_home.error().message(), "Could not resolve app_data_dir");
}

TEST_F(HelperProvision, InstallFfmpegReportsWhetherYtdlpWillFindOne) {
  // Nothing is installed or published yet. Where ensure_ffmpeg reports "missing" as a result,
  // install_ffmpeg turns it into an error that tells the user what to do.
  auto none = run([&] { return install_ffmpeg(env); });
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().message(),
            "Failed to install ffmpeg: ffmpeg not found. Please install it via your package manager (e.g. `brew "
            "install ffmpeg` on macOS).");

  // Only the managed ffmpeg beside the managed yt-dlp.
  put_program(tools / "yt-dlp", script_printing("2025.09.26"));
  put_program(tools / "ffmpeg", script_printing(kFfmpegOut));
  auto managed = run([&] { return install_ffmpeg(env); });
  ASSERT_TRUE(managed.ok());
  EXPECT_TRUE(*managed);

  // This overwrites the working copy. The next call must fail, so the earlier success is not
  // remembered and the program is tried again.
  put_program(tools / "ffmpeg", "#!/bin/sh\nexit 1\n");
  auto broken = run([&] { return install_ffmpeg(env); });
  EXPECT_FALSE(broken.ok());
}

}  // namespace
}  // namespace lk
