// Provisioning yt-dlp against a stand-in GitHub over loopback HTTPS: first
// install, adoption, broken downloads, failures of every kind, updates and
// the older installer.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "support/tool_env_fixture.hpp"
#include "tools/manifest.hpp"

namespace lk {
namespace {

using lk::test::FakeAsset;
using lk::test::FixtureResponse;
using lk::test::read_text;
using ::testing::HasSubstr;

// Drives the provisioning coroutines one at a time, or two at once for the lock, and checks the
// answer, the files left behind, the log and the request counters. Ensure and update both work on
// the managed copy and its manifest but part ways on failure: ensure falls back to a system copy
// or a "missing" record, while update returns the error and keeps the installed copy. Steps within
// a test build on the files and releases left by earlier ones. A special asset response is set
// after publish(), since publishing again puts the normal asset back.
constexpr const char* kRepo = "yt-dlp/yt-dlp";
constexpr const char* kAsset = "yt-dlp_linux";
// Spelled as bytes so that the expected log text does not depend on the encoding of the source.
const std::string kArrow = "\xE2\x86\x92";

std::string fake_ytdlp(const std::string& version) { return lk::test::script_printing(version); }

class YtdlpProvision : public lk::test::ToolEnvTest {
 protected:
  fs::path managed() const { return tools / "yt-dlp"; }

  // The macOS build is listed first in each release, so code that took the first asset instead of
  // matching the name would install the wrong bytes and fail these tests.
  void publish(const std::string& tag, const std::string& bytes, FakeAsset::Digest d = FakeAsset::Digest::Correct) {
    gh.publish(kRepo, tag, {{"yt-dlp_macos", "mac build"}, {kAsset, bytes, d}});
  }
  // env is read when the call runs, so a change made to it between two calls, such as a refused
  // API address, applies to the next one.
  Result<ToolRecord> ensure() {
    return run([&] { return ensure_ytdlp(env); });
  }
  Result<std::string> update() {
    return run([&] { return apply_ytdlp_update(env); });
  }
};

TEST_F(YtdlpProvision, FirstInstallVerifiesWritesTheManifestAndIsThenRecognisedOffline) {
  publish("2025.09.26", fake_ytdlp("2025.09.26"));
  testing::internal::CaptureStderr();
  auto r = ensure();
  // The captured text is taken before the first assertion, because a failing ASSERT returns at
  // once and would leave the capture running.
  const std::string log = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r.ok()) << r.error().chain();
  // Comparing the dumped text pins the order of the fields as well as their values.
  EXPECT_EQ(to_json(*r).dump(), R"({"installed":true,"source":"managed","version":"2025.09.26","path":")" +
                                    managed().string() + "\"}");
  EXPECT_EQ(mode_of(managed()), 0755u);
  EXPECT_EQ(read_text(managed()), fake_ytdlp("2025.09.26"));
  EXPECT_EQ(manifest_is_current(managed()), "2025.09.26");
  EXPECT_FALSE(fs::exists(tools / "yt-dlp.download.tmp"));
  EXPECT_EQ(gh.downloads(kRepo, kAsset), 1u);

  const std::string final_url = gh.asset_url(kRepo, "2025.09.26", kAsset);
  EXPECT_THAT(log, HasSubstr("[ytdlp-manager] downloading " + std::string(kAsset) + " " + kArrow + " " +
                             managed().string() + "\n"));
  EXPECT_THAT(log, HasSubstr("[ytdlp-manager] verified " + std::to_string(fake_ytdlp("2025.09.26").size()) +
                             " bytes from "));
  // The log has to name the versioned address where the download ended.
  EXPECT_THAT(log, HasSubstr("(final url after redirects: " + final_url + ")\n"));
  EXPECT_THAT(log, HasSubstr("[ytdlp-manager] chmod 0755 ok\n"));
  EXPECT_THAT(log, HasSubstr("[ytdlp-manager] wrote "));

  // Next time the manifest answers: no request at all.
  const auto requests = gh.release_requests(kRepo);
  auto again = ensure();
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->version, "2025.09.26");
  EXPECT_EQ(gh.release_requests(kRepo), requests);
  EXPECT_EQ(gh.downloads(kRepo, kAsset), 1u);
}

TEST_F(YtdlpProvision, AdoptsAnUnrecordedCopyByDigestOrByProbeWithoutDownloading) {
  // Byte for byte the release: adopted under the release's tag.
  publish("2025.10.01", fake_ytdlp("2025.09.30"));
  // The release is tagged 2025.10.01 but its program prints 2025.09.30. The version in the answer
  // therefore tells the two routes apart: the tag means the digest matched, the printed version
  // would mean the program was probed.
  put_program(managed(), fake_ytdlp("2025.09.30"));
  auto by_digest = ensure();
  ASSERT_TRUE(by_digest.ok());
  EXPECT_EQ(by_digest->source, "managed");
  EXPECT_EQ(by_digest->version, "2025.10.01");
  EXPECT_EQ(manifest_is_current(managed()), "2025.10.01");

  // Another working build: adopted under the version it reports.
  put_program(managed(), fake_ytdlp("2024.01.01"));
  // Any manifest left from the first half describes other bytes, and the digest differs from the
  // release's too, so only running the program can supply 2024.01.01.
  auto by_probe = ensure();
  ASSERT_TRUE(by_probe.ok());
  EXPECT_EQ(by_probe->version, "2024.01.01");
  EXPECT_EQ(manifest_is_current(managed()), "2024.01.01");
  EXPECT_EQ(gh.downloads(kRepo, kAsset), 0u);
}

TEST_F(YtdlpProvision, ABrokenCopyIsReplacedAndABrokenDownloadSetAsideForTheSystemCopy) {
  // A managed file that does not run is replaced by the release.
  publish("2025.09.26", fake_ytdlp("2025.09.26"));
  put_program(managed(), "#!/bin/sh\nexit 1\n");
  auto replaced = ensure();
  ASSERT_TRUE(replaced.ok());
  EXPECT_EQ(replaced->version, "2025.09.26");
  EXPECT_EQ(gh.downloads(kRepo, kAsset), 1u);

  // A release that does not run here: set aside, the system copy answers.
  fs::remove(managed());
  // The digest is correct here, so the download passes verification and it is the probe that turns
  // it down.
  publish("2025.09.27", "#!/bin/sh\necho crashed >&2\nexit 2\n");
  put_program(local / "yt-dlp", fake_ytdlp("2023.03.04"));
  // An earlier broken copy must not stop the move: the new one has to overwrite it, as the
  // comparison of contents below shows.
  lk::test::write_text(tools / "yt-dlp.broken", "an older broken copy");
  testing::internal::CaptureStderr();
  auto r = ensure();
  const std::string log = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(to_json(*r).dump(), R"({"installed":true,"source":"system","version":"2023.03.04","path":")" +
                                    (local / "yt-dlp").string() + "\"}");
  // The managed path has to be vacated, because the lookup prefers a managed copy to a system one
  // even when it does not run.
  EXPECT_FALSE(fs::exists(managed()));
  EXPECT_EQ(read_text(tools / "yt-dlp.broken"), "#!/bin/sh\necho crashed >&2\nexit 2\n");
  EXPECT_THAT(log, HasSubstr("[ytdlp-manager] downloaded binary at " + managed().string() +
                             " doesn't run: yt-dlp --version exit=2 stderr=crashed stdout=\n"));
  EXPECT_THAT(log, HasSubstr("[ytdlp-manager] moved broken binary aside to " + (tools / "yt-dlp.broken").string()));
}

TEST_F(YtdlpProvision, WithoutNetworkTheResultIsSystemOrMissing) {
  env.github_api = lk::test::refused_url("");
  testing::internal::CaptureStderr();
  auto missing = ensure();
  const std::string log = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(missing.ok());
  EXPECT_EQ(to_json(*missing).dump(), R"({"installed":false,"source":"missing","version":"","path":""})");
  EXPECT_THAT(log, HasSubstr("[ytdlp-manager] managed download failed: HTTP GET failed: " + env.github_api +
                             "/repos/yt-dlp/yt-dlp/releases/latest: "));

  // The API address is still refused; the only change from the call above is a program in a system
  // folder, which turns "missing" into "system".
  put_program(brew / "yt-dlp", fake_ytdlp("2023.03.04"));
  auto system = ensure();
  ASSERT_TRUE(system.ok());
  EXPECT_EQ(system->source, "system");
  EXPECT_EQ(system->path, (brew / "yt-dlp").string());

  // Only a missing tool directory fails the command itself.
  env.roots.tool_dir = tmp.path() / "brew" / "yt-dlp" / "tools";
  // brew/yt-dlp is the file put there above, so no folder can be created beneath it. The command
  // fails even though that same file is a working system copy.
  auto failed = ensure();
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(), "Could not create app_data_dir");
}

TEST_F(YtdlpProvision, AStalledDownloadEndsInTheFallbackAndFreesTheLock) {
  publish("2025.09.26", fake_ytdlp("2025.09.26"));
  // The body has 100000 bytes but sending stops after 100, so it is the stall limit that ends the
  // transfer.
  auto stall = FixtureResponse::bytes(std::string(100000, 'x'));
  stall.stall_after = 100;
  gh.asset_response(kRepo, kAsset, stall);
  // Long enough that the release query before the download never counts as
  // stalled on a loaded machine (or under the sanitizers).
  env.http.stall_timeout = std::chrono::seconds(3);
  testing::internal::CaptureStderr();
  auto r = ensure();
  const std::string log = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->source, "missing");
  EXPECT_THAT(log, HasSubstr("managed download failed: The transfer stalled: no data for 3 seconds"));
  EXPECT_FALSE(fs::exists(managed()));

  // The lock is free again: the next ensure installs.
  gh.asset_response(kRepo, kAsset, FixtureResponse::bytes(fake_ytdlp("2025.09.26")));
  auto next = ensure();
  ASSERT_TRUE(next.ok());
  EXPECT_EQ(next->source, "managed");
}

TEST_F(YtdlpProvision, TwoConcurrentEnsuresDownloadOnce) {
  publish("2025.09.26", fake_ytdlp("2025.09.26"));
  auto slow = FixtureResponse::bytes(fake_ytdlp("2025.09.26"));
  // The delay keeps the first download under way while the second ensure starts. Without it the
  // first might finish early, and the second would merely find an installed copy instead of
  // meeting a running install.
  slow.delay = std::chrono::milliseconds(300);
  gh.asset_response(kRepo, kAsset, slow);
  // (A future needs a default-constructible value, hence the optional.)
  auto start = [&]() -> boost::asio::awaitable<std::optional<Result<ToolRecord>>> {
    co_return co_await ensure_ytdlp(env);
  };
  // Both coroutines are spawned before either result is awaited; calling get() on the first before
  // spawning the second would run them one after the other.
  auto a = boost::asio::co_spawn(rt.executor(), start(), boost::asio::use_future);
  auto b = boost::asio::co_spawn(rt.executor(), start(), boost::asio::use_future);
  auto ra = *a.get();
  auto rb = *b.get();
  ASSERT_TRUE(ra.ok() && rb.ok());
  EXPECT_EQ(ra->source, "managed");
  EXPECT_EQ(rb->source, "managed");
  EXPECT_EQ(rb->version, ra->version);
  // One download for two managed answers means that the second ensure used what the first had
  // installed.
  EXPECT_EQ(gh.downloads(kRepo, kAsset), 1u);
}

TEST_F(YtdlpProvision, UpdateCheckComparesTheManagedVersionWithTheLatestTag) {
  publish("2025.09.26", fake_ytdlp("2025.09.26"));
  auto absent = run([&] { return check_for_ytdlp_update(env); });
  ASSERT_TRUE(absent.ok());
  // Without a managed copy, current is empty and has_update is false even though the two texts
  // differ: an update is offered only for something that is installed.
  EXPECT_EQ(to_json(*absent).dump(), R"({"has_update":false,"current":"","latest":"2025.09.26"})");

  put_program(managed(), fake_ytdlp("2025.09.26"));
  auto same = run([&] { return check_for_ytdlp_update(env); });
  ASSERT_TRUE(same.ok());
  EXPECT_FALSE(same->has_update);

  put_program(managed(), fake_ytdlp("2025.08.01"));
  auto older = run([&] { return check_for_ytdlp_update(env); });
  ASSERT_TRUE(older.ok());
  EXPECT_EQ(to_json(*older).dump(), R"({"has_update":true,"current":"2025.08.01","latest":"2025.09.26"})");

  const std::string url = gh.api_base() + "/repos/yt-dlp/yt-dlp/releases/latest";
  // A numeric tag_name is valid JSON but unusable, and gives the same message as a body that is
  // not JSON at all. The 503 is reported as a status error and never as a parse error.
  const std::pair<FixtureResponse, std::string> failures[] = {
      {FixtureResponse::status_only(503), "HTTP status error for " + url},
      {FixtureResponse::json(R"({"tag_name": 5, "assets": []})"), "Could not parse GitHub release JSON for " + url},
      {FixtureResponse::json("<html>"), "Could not parse GitHub release JSON for " + url},
  };
  for (const auto& [response, text] : failures) {
    gh.release_response(kRepo, response);
    auto r = run([&] { return check_for_ytdlp_update(env); });
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), text);
  }
}

TEST_F(YtdlpProvision, AnUpdateReplacesTheCopyOnlyWithAVerifiedWorkingOne) {
  publish("2025.08.01", fake_ytdlp("2025.08.01"));
  ASSERT_TRUE(ensure().ok());
  // Kept as the reference for the refused updates below: after each one the program must have
  // these bytes and the manifest must still say 2025.08.01.
  const std::string old_bytes = read_text(managed());

  struct Case {
    const char* what;
    std::string bytes;
    FakeAsset::Digest digest;
    std::optional<FixtureResponse> served;  // instead of the bytes
    // The expected message. The mark {final url} is filled in later, because the asset address
    // contains a tag that is chosen only inside the loop.
    std::string error;
  };
  const std::string next = fake_ytdlp("2025.09.26");
  // github_digest() returns the hex digits behind a seven-character "sha256:" prefix, which
  // substr(7) cuts off because the message shows the digits alone. A digest that is absent, null,
  // too short or oddly prefixed refuses the update just as a mismatch does, so an unusable digest
  // does not let a download through unchecked.
  const Case cases[] = {
      {"digest differs", next, FakeAsset::Digest::Wrong, std::nullopt,
       "SHA-256 mismatch for yt-dlp_linux: expected " + lk::test::github_digest(next + "tampered").substr(7) +
           ", got " + lk::test::github_digest(next).substr(7)},
      {"digest absent", next, FakeAsset::Digest::Absent, std::nullopt,
       "GitHub asset yt-dlp_linux is missing a sha256 digest"},
      {"digest null", next, FakeAsset::Digest::Null, std::nullopt,
       "GitHub asset yt-dlp_linux is missing a sha256 digest"},
      {"digest prefix in capitals", next, FakeAsset::Digest::UppercasePrefix, std::nullopt,
       "GitHub asset yt-dlp_linux is missing a sha256 digest"},
      {"digest too short", next, FakeAsset::Digest::Short, std::nullopt,
       "GitHub asset yt-dlp_linux is missing a sha256 digest"},
      {"asset gone", next, FakeAsset::Digest::Correct, FixtureResponse::status_only(404),
       "HTTP status 404 Not Found for {final url}"},
      {"download does not run", "#!/bin/sh\nexit 4\n", FakeAsset::Digest::Correct, std::nullopt,
       "yt-dlp --version exit=4 stderr= stdout="},
  };
  // Starting at 10 keeps the last part at two digits: the seven cases get 2025.09.10 to
  // 2025.09.16, all later than the installed 2025.08.01.
  int n = 10;
  for (const auto& c : cases) {
    const std::string tag = "2025.09." + std::to_string(n++);  // a fresh asset address per case
    publish(tag, c.bytes, c.digest);
    if (c.served) gh.asset_response(kRepo, kAsset, *c.served);
    auto r = update();
    ASSERT_FALSE(r.ok()) << c.what;
    std::string want = c.error;
    if (auto at = want.find("{final url}"); at != std::string::npos) {
      // 11 is the length of the mark {final url}; only the "asset gone" case contains it.
      want.replace(at, 11, gh.asset_url(kRepo, tag, kAsset));
    }
    EXPECT_EQ(r.error().message(), want) << c.what;
    // The body was fetched before the digest was judged.
    EXPECT_EQ(gh.downloads(kRepo, kAsset), 1u) << c.what;
    EXPECT_EQ(read_text(managed()), old_bytes) << c.what;
    EXPECT_EQ(manifest_is_current(managed()), "2025.08.01") << c.what;
    // The staged copy must go after each refusal, including the last case, where the download was
    // verified and failed only when it was run.
    EXPECT_FALSE(fs::exists(tools / "yt-dlp.new")) << c.what;
  }

  // A good release after seven refusals: none of them may leave behind a file or a lock that
  // blocks it.
  publish("2025.09.26", next);
  auto ok = update();
  ASSERT_TRUE(ok.ok()) << ok.error().chain();
  EXPECT_EQ(*ok, "2025.09.26");
  EXPECT_EQ(read_text(managed()), next);
  EXPECT_EQ(manifest_is_current(managed()), "2025.09.26");
  EXPECT_FALSE(fs::exists(tools / "yt-dlp.new"));
  EXPECT_FALSE(fs::exists(tools / "yt-dlp.download.tmp"));
}

TEST_F(YtdlpProvision, CheckYtdlpRunsTheResolvedProgram) {
  EXPECT_FALSE(run([&] { return check_ytdlp(env); }));  // nothing anywhere
  put_program(local / "yt-dlp", fake_ytdlp("2023.03.04"));
  EXPECT_TRUE(run([&] { return check_ytdlp(env); }));
  put_program(managed(), "#!/bin/sh\nexit 1\n");  // the managed copy wins, and fails
  // The working copy in the local folder is still there, so false shows that the check does not
  // move on to another candidate when the resolved one fails.
  EXPECT_FALSE(run([&] { return check_ytdlp(env); }));
}

TEST_F(YtdlpProvision, TheOlderInstallerSavesOnlyAVerifiedCopy) {
  // The installer answers with the relative "./yt-dlp", so the test spells out the full path of
  // the file it expects in the working folder.
  const fs::path saved = tmp.path() / "cwd" / "yt-dlp";
  const std::string bytes = fake_ytdlp("2025.09.26");
  const std::string latest = gh.web_base() + "/yt-dlp/yt-dlp/releases/latest/download/yt-dlp_linux";

  publish("2025.09.26", bytes, FakeAsset::Digest::Wrong);
  auto mismatch = run([&] { return install_ytdlp(env); });
  ASSERT_FALSE(mismatch.ok());
  EXPECT_THAT(mismatch.error().message(), HasSubstr("Failed to download yt-dlp: SHA-256 mismatch for yt-dlp_linux"));
  EXPECT_FALSE(fs::exists(saved));

  publish("2025.09.26", bytes);
  gh.asset_response(kRepo, kAsset, FixtureResponse::status_only(500));
  auto server_error = run([&] { return install_ytdlp(env); });
  ASSERT_FALSE(server_error.ok());
  EXPECT_EQ(server_error.error().message(), "Failed to download yt-dlp: HTTP status 500 Internal Server Error for " +
                                                gh.asset_url(kRepo, "2025.09.26", kAsset));
  EXPECT_FALSE(fs::exists(saved));

  publish("2025.09.26", bytes);
  auto ok = run([&] { return install_ytdlp(env); });
  ASSERT_TRUE(ok.ok()) << ok.error().chain();
  EXPECT_EQ(*ok, "./yt-dlp");
  EXPECT_EQ(read_text(saved), bytes);
  EXPECT_EQ(mode_of(saved), 0755u);
  // One hit for each attempt so far: the mismatch, the 500 and the success. The versionless
  // address is the one requested, while the 500 message above names the versioned address it led
  // to.
  EXPECT_EQ(gh.web.hits("/yt-dlp/yt-dlp/releases/latest/download/yt-dlp_linux"), 3u);

  // Saving fails after the staging file was written (a folder is in the
  // way): the staging file goes too.
  fs::remove(saved);
  fs::create_directories(saved / "in-the-way");
  auto blocked = run([&] { return install_ytdlp(env); });
  ASSERT_FALSE(blocked.ok());
  // rfind() with position 0 can match only at the very start, so a result of 0 means the message
  // begins with this text. What follows is the reason for the failure and is left open.
  EXPECT_EQ(blocked.error().message().rfind("Failed to save yt-dlp: ", 0), 0u) << blocked.error().message();
  EXPECT_FALSE(fs::exists(saved.string() + ".download.tmp"));
  fs::remove_all(saved);

  // Only the API is refused; the web address that serves the download still works. The install
  // fails all the same, because it needs the release document for the digest.
  env.github_api = lk::test::refused_url("");
  auto offline = run([&] { return install_ytdlp(env); });
  ASSERT_FALSE(offline.ok());
  EXPECT_THAT(offline.error().message(), HasSubstr("Failed to download yt-dlp: HTTP GET failed: "));
}

}  // namespace
}  // namespace lk
