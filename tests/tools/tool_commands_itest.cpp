// The tool commands end to end: a real dev host with a temporary HOME,
// pointed at a stand-in GitHub over loopback HTTPS, called over its
// WebSocket bridge as the page calls it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/archive_builder.hpp"
#include "support/devhost_client.hpp"
#include "support/eventually.hpp"
#include "support/github_fixture.hpp"
#include "support/temp_home.hpp"
#include "tools/manifest.hpp"

namespace lk {
namespace {

using lk::test::FakeAsset;
using lk::test::FixtureResponse;
using lk::test::script_printing;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

class ToolCommands : public ::testing::Test {
 protected:
  lk::test::GithubFixture gh;
  lk::test::TempDir home, no_system;

  fs::path tools() const { return lk::test::home_dirs(home.path()).tools; }

  // The API address is a parameter so that a test can pass a refused one and cut the host off from
  // releases. Naming no_system as the tool folder closes only the folder route to system copies;
  // PATH is a separate route that a test has to close itself.
  std::vector<std::string> flags(const std::string& api) const {
    return {"--github-api", api, "--github-web", gh.web_base(), "--ca-file", gh.ca_file(),
            "--system-tool-dirs", no_system.path().string()};
  }

  // Each asset has the shape its installer unpacks: a bare program, a zip with deno at its root,
  // an xz tar with ffmpeg under bin. The programs are scripts that print a version line, so "deno
  // 2.1.4 (stable, ...)" yields 2.1.4. The ffmpeg tag is just "latest", so 7.1 can come only from
  // the program's output.
  void publish_all(const std::string& ytdlp_tag) {
    gh.publish("yt-dlp/yt-dlp", ytdlp_tag, {{"yt-dlp_linux", script_printing(ytdlp_tag)}});
    gh.publish("denoland/deno", "v2.1.4",
               {{"deno-x86_64-unknown-linux-gnu.zip",
                 lk::test::make_zip({{"deno", script_printing("deno 2.1.4 (stable, release, x86_64)")}})}});
    gh.publish("BtbN/FFmpeg-Builds", "latest",
               {{"ffmpeg-master-latest-linux64-gpl.tar.xz",
                 lk::test::make_tar({{"ffmpeg-master-latest-linux64-gpl/bin/ffmpeg",
                                      script_printing("ffmpeg version 7.1 Copyright (c) the FFmpeg developers")}},
                                    lk::test::TarFilter::Xz)}});
  }

  // Builds the complete answer, so a comparison fails on an extra or absent field as well as on a
  // wrong value.
  static json record(bool installed, const std::string& source, const std::string& version, const std::string& path) {
    return json{{"installed", installed}, {"source", source}, {"version", version}, {"path", path}};
  }
};

TEST_F(ToolCommands, InstallVerifiedToolsCheckAndUpdateThroughTheBridge) {
  publish_all("2025.09.26");
  lk::test::DevHostProcess host(home.path(), flags(gh.api_base()));
  lk::test::BridgeClient client(host);

  EXPECT_EQ(client.call("ensure_ytdlp", json::object())["ok"],
            record(true, "managed", "2025.09.26", (tools() / "yt-dlp").string()));
  EXPECT_EQ(client.call("ensure_deno", json::object())["ok"],
            record(true, "managed", "2.1.4", (tools() / "deno").string()));
  EXPECT_EQ(client.call("ensure_ffmpeg", json::object())["ok"],
            record(true, "managed", "7.1", (tools() / "ffmpeg").string()));
  // Read from the test's own process, so this shows that the host left a manifest on disk that
  // matches the program beside it.
  EXPECT_EQ(manifest_is_current(tools() / "yt-dlp"), "2025.09.26");
  EXPECT_EQ(client.call("check_ytdlp", json::object())["ok"], true);
  EXPECT_EQ(client.call("install_ffmpeg", json::object())["ok"], true);

  EXPECT_EQ(client.call("check_for_ytdlp_update", json::object())["ok"],
            (json{{"has_update", false}, {"current", "2025.09.26"}, {"latest", "2025.09.26"}}));

  // A release whose digest does not match: refused, the copy in use stays.
  gh.publish("yt-dlp/yt-dlp", "2025.10.01", {{"yt-dlp_linux", script_printing("2025.10.01"), FakeAsset::Digest::Wrong}});
  json refused = client.call("apply_ytdlp_update", json::object());
  ASSERT_TRUE(refused.contains("error")) << refused.dump();
  EXPECT_THAT(refused["error"].get<std::string>(), HasSubstr("SHA-256 mismatch for yt-dlp_linux: expected "));
  // The bytes are compared rather than the version, because a version could be answered from the
  // manifest even if the program had been replaced.
  EXPECT_EQ(lk::test::read_text(tools() / "yt-dlp"), script_printing("2025.09.26"));

  // Same tag and same bytes as the refused release; only the digest is now the correct one, so the
  // digest alone decides between refusal and update.
  gh.publish("yt-dlp/yt-dlp", "2025.10.01", {{"yt-dlp_linux", script_printing("2025.10.01")}});
  EXPECT_EQ(client.call("check_for_ytdlp_update", json::object())["ok"],
            (json{{"has_update", true}, {"current", "2025.09.26"}, {"latest", "2025.10.01"}}));
  EXPECT_EQ(client.call("apply_ytdlp_update", json::object())["ok"], (json{{"new_version", "2025.10.01"}}));
  EXPECT_EQ(client.call("ensure_ytdlp", json::object())["ok"]["version"], "2025.10.01");

  // Errors reach the page as their outermost message only.
  const std::string doc = gh.api_base() + "/repos/yt-dlp/yt-dlp/releases/latest";
  gh.release_response("yt-dlp/yt-dlp", FixtureResponse::status_only(502));
  EXPECT_EQ(client.call("check_for_ytdlp_update", json::object())["error"], "HTTP status error for " + doc);
  // Publishing again brings back a usable release document after the 502. With only the asset
  // answering 404, the install gets past the release query and fails in the download itself.
  gh.publish("yt-dlp/yt-dlp", "2025.10.02", {{"yt-dlp_linux", script_printing("2025.10.02")}});
  gh.asset_response("yt-dlp/yt-dlp", "yt-dlp_linux", FixtureResponse::status_only(404));
  EXPECT_EQ(client.call("install_ytdlp", json::object())["error"],
            "Failed to download yt-dlp: HTTP status 404 Not Found for " +
                gh.asset_url("yt-dlp/yt-dlp", "2025.10.02", "yt-dlp_linux"));
  // The managed copy survives both failures, and ensure keeps 2025.10.01 although the latest tag
  // is 2025.10.02: it does not upgrade a working copy.
  EXPECT_EQ(client.call("ensure_ytdlp", json::object())["ok"]["version"], "2025.10.01");

  // The dev host logged the provisioning lines and is still alive.
  EXPECT_THAT(host.stderr_text(), HasSubstr("[ytdlp-manager] verified "));
  EXPECT_THAT(host.stderr_text(), HasSubstr("[deno-manager] chmod 0755 ok"));
  EXPECT_EQ(host.terminate(), 0);
}

TEST_F(ToolCommands, WithoutNetworkEveryEnsureEndsInARecordNotACrash) {
  // The search path holds one yt-dlp and no deno or ffmpeg, whatever this
  // machine has installed.
  lk::test::TempDir path_dir;
  lk::test::write_text(path_dir.path() / "yt-dlp", script_printing("2024.01.01"));
  // The owner's execute bit is what lets the bare name be started from PATH.
  fs::permissions(path_dir.path() / "yt-dlp", fs::perms::owner_all);
  lk::test::DevHostProcess host(home.path(), flags(lk::test::refused_url("")), {"PATH=" + path_dir.path().string()});
  lk::test::BridgeClient client(host);
  // A tool that cannot be had is still an "ok" answer with empty version and path. The update
  // check below has no such fallback and answers with an error.
  const json missing = record(false, "missing", "", "");
  EXPECT_EQ(client.call("ensure_deno", json::object())["ok"], missing);
  EXPECT_EQ(client.call("ensure_ffmpeg", json::object())["ok"], missing);
  // The managed download fails; the system copy is found by its bare name.
  EXPECT_EQ(client.call("ensure_ytdlp", json::object())["ok"], record(true, "system", "2024.01.01", "yt-dlp"));
  EXPECT_THAT(client.call("check_for_ytdlp_update", json::object())["error"].get<std::string>(),
              HasSubstr("HTTP GET failed: "));
  // The managers log their failed downloads on their own, perhaps after the answers.
  const auto logged = [&] {
    // One snapshot of the log serves all three searches, and eventually() repeats the whole check
    // while a line is still absent.
    const std::string text = host.stderr_text();
    return text.find("[ytdlp-manager] managed download failed: ") != std::string::npos &&
           text.find("[deno-manager] download failed: ") != std::string::npos &&
           text.find("[ffmpeg-manager] download failed: ") != std::string::npos;
  };
  EXPECT_TRUE(lk::test::eventually(logged)) << host.stderr_text();
  EXPECT_EQ(host.terminate(), 0);
}

// The dev host's tool folders (--system-tool-dirs) hold the only yt-dlp and
// ffmpeg there are: every command that runs them finds them there, as the
// ensure commands do.
TEST_F(ToolCommands, EveryCommandFindsTheToolsInTheConfiguredFolders) {
  // empty_path becomes the host's whole PATH, so a command that started yt-dlp by its bare name
  // would find nothing.
  lk::test::TempDir empty_path, out;
  const fs::path ytdlp = no_system.path() / "yt-dlp", ffmpeg = no_system.path() / "ffmpeg";
  // This text is pasted between single quotes in the script below, so it must not contain a single
  // quote.
  const std::string entry = R"({"id":"vid00000001","title":"From the folder","url":"https://www.youtube.com/watch?v=vid00000001"})";
  // Before answering, the script appends its arguments, one per line, and then --end-- to a .calls
  // file beside itself, so that file shows both what was asked and how often. The first argument
  // it recognises decides the answer; a run with none of them, such as a download, exits with 1.
  lk::test::write_text(ytdlp, "#!/bin/sh\n"
                              "for a in \"$@\"; do printf '%s\\n' \"$a\"; done >> \"$0.calls\"\n"
                              "printf '%s\\n' '--end--' >> \"$0.calls\"\n"
                              "for a in \"$@\"; do case \"$a\" in\n"
                              "  --version) echo 2024.05.05; exit 0;;\n"
                              "  --flat-playlist) printf '%s\\n' '" + entry + "'; exit 0;;\n"
                              "  --dump-json) printf '%s\\n' '" + entry + "'; exit 0;;\n"
                              "esac; done\n"
                              "exit 1\n");
  lk::test::write_text(ffmpeg, script_printing("ffmpeg version 6.0 Copyright (c) the FFmpeg developers"));
  for (const auto& p : {ytdlp, ffmpeg}) fs::permissions(p, fs::perms::owner_all);
  std::vector<std::string> host_flags = flags(lk::test::refused_url(""));
  // With YouTube refused as well, the title "From the folder" can come only from the script.
  host_flags.insert(host_flags.end(), {"--youtube", lk::test::refused_url("")});
  lk::test::DevHostProcess host(home.path(), host_flags, {"PATH=" + empty_path.path().string()});
  lk::test::BridgeClient client(host);
  // The .calls file does not exist until the script first runs, which reads as no calls.
  auto calls = [&] { return fs::exists(ytdlp.string() + ".calls") ? lk::test::read_text(ytdlp.string() + ".calls") : ""; };

  EXPECT_EQ(client.call("ensure_ffmpeg", json::object())["ok"], record(true, "system", "6.0", ffmpeg.string()));
  EXPECT_EQ(client.call("ensure_ytdlp", json::object())["ok"], record(true, "system", "2024.05.05", ytdlp.string()));

  const std::string link = "https://www.youtube.com/watch?v=vid00000001";
  json info = client.call("get_video_info", {{"url", link}});
  EXPECT_EQ(info["ok"]["title"], "From the folder") << info.dump();
  auto runs = [&] {
    const std::string text = calls();
    std::size_t n = 0;
    // Searching on from at + 1 steps past the marker just found, so a log with two --end-- lines
    // gives 2.
    for (auto at = text.find("--end--"); at != std::string::npos; at = text.find("--end--", at + 1)) ++n;
    return n;
  };
  // The earlier commands have already run the script, so the check below uses the difference and
  // not the total.
  const std::size_t before = runs();
  (void)client.call("get_available_formats", {{"url", link}});
  EXPECT_EQ(runs(), before + 1);  // whatever it made of the answer, it asked this yt-dlp
  json found = client.call("search_youtube", {{"query", "anything"}});
  ASSERT_TRUE(found["ok"].is_array()) << found.dump();
  EXPECT_EQ(found["ok"][0]["title"], "From the folder");
  json playlist = client.call("get_playlist_info", {{"url", "https://www.youtube.com/playlist?list=PL0123456789"}});
  ASSERT_TRUE(playlist.contains("ok")) << playlist.dump();
  EXPECT_EQ(playlist["ok"]["entries"][0]["title"], "From the folder");

  // The download runs the folder's yt-dlp and hands it the folder's ffmpeg.
  json started = client.call("start_download", {{"downloadId", "d1"}, {"url", link}, {"format", "mp3"},
                                                 {"quality", "best"}, {"outputPath", out.path().string()},
                                                 {"title", "From the folder"}});
  ASSERT_EQ(started["ok"], "d1") << started.dump();
  // The script exits with 1 on download arguments, so an error event is the expected end. Waiting
  // for it also ensures that the arguments are in the .calls file before they are read.
  EXPECT_TRUE(client.wait_event("download_error", std::chrono::seconds(30), "d1"));
  // With one argument per line, this match requires the ffmpeg path to be the argument directly
  // after the option.
  EXPECT_THAT(calls(), HasSubstr("--ffmpeg-location\n" + ffmpeg.string() + "\n"));
  EXPECT_EQ(host.terminate(), 0);
}

}  // namespace
}  // namespace lk
