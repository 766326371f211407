// Finding the managed and system tools, with every root injected.
#include <gtest/gtest.h>

#include <unistd.h>

#include "core/paths.hpp"
#include "support/temp_home.hpp"
#include "tools/tool_lookup.hpp"
#include "tools/version_probe.hpp"

namespace lk {
namespace {

using lk::test::TempDir;
using lk::test::write_text;

TEST(ToolPath, CreatesTheToolDirectoryOrSaysWhyNot) {
  TempDir tmp;
  ToolRoots roots;
  roots.tool_dir = tmp.path() / "a" / "b" / "app.larkspur";
  auto p = tool_path(Tool::Deno, roots);
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(*p, *roots.tool_dir / "deno");
  EXPECT_TRUE(fs::is_directory(*roots.tool_dir));

  roots.tool_dir.reset();
  auto none = tool_path(Tool::YtDlp, roots);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().message(), "Could not resolve app_data_dir");

  write_text(tmp.path() / "file", "x");
  roots.tool_dir = tmp.path() / "file" / "app.larkspur";
  auto blocked = tool_path(Tool::Ffmpeg, roots);
  ASSERT_FALSE(blocked.ok());
  EXPECT_EQ(blocked.error().message(), "Could not create app_data_dir");
  ASSERT_NE(blocked.error().cause(), nullptr);
  EXPECT_NE(blocked.error().cause()->message().find("Not a directory"), std::string::npos);
}

TEST(ToolPath, DefaultRootsFollowHome) {
  lk::test::TempHome home;
  auto p = tool_path(Tool::YtDlp);
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(*p, home.tool_dir() / "yt-dlp");
}

TEST(ToolPath, CompanionNames) {
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"/t/yt-dlp", "manifest.json", "/t/yt-dlp.manifest.json"},
      {"/t/yt-dlp", "download.tmp", "/t/yt-dlp.download.tmp"},
      {"/t/yt-dlp.new", "download.tmp", "/t/yt-dlp.download.tmp"},
      {"/t/yt-dlp", "new", "/t/yt-dlp.new"},
      {"/t/ffmpeg", "tar.xz", "/t/ffmpeg.tar.xz"},
      {"/t/deno", "broken", "/t/deno.broken"},
  };
  for (const auto& [tool, suffix, want] : cases) EXPECT_EQ(companion_path(tool, suffix), fs::path(want));
}

// A tree of fake install folders: the tool directory, the program's folder
// and two system folders, each holding whatever a case puts there.
struct Tree {
  TempDir tmp;
  ToolRoots roots;
  Tree() {
    roots.tool_dir = tmp.path() / "tools";
    roots.exe_dir = tmp.path() / "exe";
    roots.system_dirs = {tmp.path() / "brew", tmp.path() / "local"};
    for (auto* d : {"tools", "exe", "brew", "local"}) fs::create_directories(tmp.path() / d);
  }
  void put(const std::string& rel) { write_text(tmp.path() / rel, "#!/bin/sh\n"); }
  std::string at(const std::string& rel) const { return (tmp.path() / rel).string(); }
};

TEST(ToolLookup, YtdlpPrefersManagedThenBesideTheProgramThenSystemFoldersThenTheBareName) {
  struct Case {
    std::vector<std::string> present;
    std::string want;  // relative to the tree, or the bare name
  };
  const Case cases[] = {
      {{"tools/yt-dlp", "exe/yt-dlp", "brew/yt-dlp"}, "tools/yt-dlp"},
      {{"exe/yt-dlp", "brew/yt-dlp", "local/yt-dlp"}, "exe/yt-dlp"},
      {{"brew/yt-dlp", "local/yt-dlp"}, "brew/yt-dlp"},
      {{"local/yt-dlp"}, "local/yt-dlp"},
      {{"tools/deno", "exe/ffmpeg"}, "yt-dlp"},
  };
  for (const auto& c : cases) {
    Tree t;
    for (const auto& p : c.present) t.put(p);
    const std::string want = c.want == "yt-dlp" ? "yt-dlp" : t.at(c.want);
    EXPECT_EQ(resolve_ytdlp_path(t.roots), want) << c.want;
  }

  // Without a home folder the managed copy is skipped, nothing is created.
  Tree t;
  t.put("tools/yt-dlp");
  t.put("local/yt-dlp");
  ToolRoots no_home = t.roots;
  no_home.tool_dir.reset();
  no_home.exe_dir.reset();
  EXPECT_EQ(resolve_ytdlp_path(no_home), t.at("local/yt-dlp"));
  EXPECT_EQ(find_system_ytdlp(t.roots), t.at("local/yt-dlp"));
}

TEST(ToolLookup, HelpersAreFoundBesideYtdlpFirstThenInTheSystemFolders) {
  Tree t;
  t.put("tools/yt-dlp");
  t.put("tools/ffmpeg");
  t.put("local/ffmpeg");
  t.put("local/deno");
  t.put("local/yt-dlp");
  t.put("brew/deno");

  // The managed yt-dlp finds the managed ffmpeg beside it.
  EXPECT_EQ(find_ffmpeg(t.at("tools/yt-dlp"), t.roots), fs::path(t.at("tools/ffmpeg")));
  EXPECT_EQ(find_deno(t.at("tools/yt-dlp"), t.roots), fs::path(t.at("brew/deno")));
  // A system yt-dlp looks beside itself before the folders in order.
  EXPECT_EQ(find_deno(t.at("local/yt-dlp"), t.roots), fs::path(t.at("local/deno")));
  EXPECT_EQ(find_ffmpeg(t.at("local/yt-dlp"), t.roots), fs::path(t.at("local/ffmpeg")));

  // Nothing anywhere: no helper.
  Tree empty;
  EXPECT_EQ(find_ffmpeg(empty.at("tools/yt-dlp"), empty.roots), std::nullopt);
  EXPECT_EQ(find_deno(empty.at("tools/yt-dlp"), empty.roots), std::nullopt);
}

TEST(ToolLookup, ABareYtdlpLooksInTheWorkingFolderAndRunsThroughTheSearchPath) {
  Tree t;
  t.put("exe/ffmpeg");
  const auto old = fs::current_path();
  fs::current_path(t.tmp.path() / "exe");
  auto found = find_ffmpeg("yt-dlp", t.roots);
  fs::current_path(old);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(fs::canonical(*found), fs::canonical(t.at("exe/ffmpeg")));

  // A bare name goes through the search path; other paths stay as they are.
  t.put("local/yt-dlp");
  fs::permissions(t.at("local/yt-dlp"), fs::perms::owner_exec, fs::perm_options::add);
  ToolRoots r = t.roots;
  r.search_path = t.at("brew") + ":" + t.at("local");
  EXPECT_EQ(resolve_program("yt-dlp", r), fs::path(t.at("local/yt-dlp")));
  EXPECT_EQ(resolve_program("./yt-dlp", r), fs::path("./yt-dlp"));
  r.search_path = t.at("brew");
  EXPECT_EQ(resolve_program("yt-dlp", r), fs::path("yt-dlp"));
}

TEST(VersionProbe, ReadsEachToolsVersionFromItsOutput) {
  struct Case {
    Tool tool;
    std::string out;
    std::string want;
  };
  const Case cases[] = {
      {Tool::YtDlp, "2025.09.26\n", "2025.09.26"},
      {Tool::YtDlp, "  2023.03.04  \n\n", "2023.03.04"},
      {Tool::Deno, "deno 2.1.4 (stable, release, aarch64-apple-darwin)\nv8 13.0\ntypescript 5.6.2\n", "2.1.4"},
      {Tool::Deno, "deno\n", "deno"},
      {Tool::Deno, "", ""},
      {Tool::Ffmpeg, "ffmpeg version 7.1 Copyright (c) 2000-2024 the FFmpeg developers\nbuilt with clang\n", "7.1"},
      {Tool::Ffmpeg, "ffmpeg version\n", "ffmpeg version"},
      {Tool::Ffmpeg, "ffmpeg\u00a0version\u00a06.0 x\n", "6.0"},
      {Tool::YtDlp, "bad \xFF byte", "bad \xEF\xBF\xBD byte"},
      // The first line is taken first and then trimmed: a blank first line
      // is the version, empty, whatever follows it.
      {Tool::Deno, "  \ndeno 2.1.4\n", ""},
      {Tool::Ffmpeg, "\nffmpeg version 7.1\n", ""},
      {Tool::Deno, " deno 2.1.4 \r\nv8 13.0\n", "2.1.4"},
      {Tool::YtDlp, "\n 2025.09.26 \n", "2025.09.26"},
  };
  for (const auto& c : cases) {
    ProcessOutput run;
    run.exit_code = 0;
    run.out = c.out;
    auto v = version_from_probe(c.tool, run);
    ASSERT_TRUE(v.ok()) << c.out;
    EXPECT_EQ(*v, c.want) << c.out;
  }
}

TEST(VersionProbe, AFailedRunBecomesAnErrorWithItsStreams) {
  ProcessOutput failed;
  failed.exit_code = 2;
  failed.err = "  no such option \n";
  failed.out = "\nusage\n";
  EXPECT_EQ(version_from_probe(Tool::YtDlp, failed).error().message(),
            "yt-dlp --version exit=2 stderr=no such option stdout=usage");
  EXPECT_EQ(version_from_probe(Tool::Deno, failed).error().message(), "deno --version exit=2 stderr=no such option");
  ProcessOutput killed;
  killed.signaled = true;
  killed.signal = 9;
  EXPECT_EQ(version_from_probe(Tool::Ffmpeg, killed).error().message(), "ffmpeg -version exit=signal stderr=");
}

// A found deno goes only to a yt-dlp whose help lists the script-runtime
// option; older releases (Debian 12's) stop at once when given it. The answer
// follows the program file when it is replaced.
TEST(JsRuntime, GivenOnlyToAYtdlpThatTakesIt) {
  TempDir tmp;
  ToolRoots roots;
  roots.system_dirs = {tmp.path() / "sys"};
  fs::create_directories(tmp.path() / "sys");
  write_text(tmp.path() / "sys" / "deno", "#!/bin/sh\n");
  fs::permissions(tmp.path() / "sys" / "deno", fs::perms::owner_all);
  auto program = [&](const std::string& name, const std::string& body) {
    const fs::path p = tmp.path() / name;
    write_text(p, "#!/bin/sh\n" + body);
    fs::permissions(p, fs::perms::owner_all);
    return p;
  };
  struct Case {
    std::string name, body;
    bool takes;
  } cases[] = {
      {"new", "echo '  --js-runtimes RUNTIMES   Additional JavaScript runtimes'\n", true},
      {"old", "echo '  --no-js-runtimes-here  --format FORMAT'\n", false},
      {"failing", "exit 3\n", false},
      {"silent-then-gone", "kill -9 $$\n", false},
      // Never ends its help: stopped when the limit passes.
      {"hanging", "echo '--js-runtimes'\nexec sleep 60\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path p = program(c.name, c.body);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(ytdlp_takes_js_runtimes(p, std::chrono::milliseconds(500)), c.takes);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    EXPECT_EQ(js_runtime_for(p, find_deno(p, roots), roots).has_value(), c.takes);
  }
  EXPECT_FALSE(ytdlp_takes_js_runtimes(tmp.path() / "missing"));
  EXPECT_FALSE(js_runtime_for(tmp.path() / "new", std::nullopt, roots).has_value());

  // Replaced by a release that knows the option: asked again.
  const fs::path old = tmp.path() / "old";
  ASSERT_FALSE(ytdlp_takes_js_runtimes(old));
  program("old", "echo '--js-runtimes RUNTIMES and a longer text than before'\n");
  EXPECT_TRUE(ytdlp_takes_js_runtimes(old));
}

}  // namespace
}  // namespace lk
