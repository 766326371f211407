// Version probes against real programs: Debian's yt-dlp and ffmpeg, deno
// from the npm registry (tests/fixtures/node), and small fake programs for
// the failures.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstring>
#include <thread>

#include "core/runtime.hpp"
#include "support/async_test.hpp"
#include "support/temp_home.hpp"
#include "tools/tool_lookup.hpp"

namespace lk {
namespace {

using lk::test::TempDir;
using ::testing::MatchesRegex;

fs::path fake_program(const TempDir& dir, const std::string& name, const std::string& script) {
  fs::path p = dir.path() / name;
  lk::test::write_text(p, "#!/bin/sh\n" + script + "\n");
  fs::permissions(p, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  return p;
}

// The deno that `npm ci` put into tests/fixtures/node.
std::optional<fs::path> npm_deno() {
  const fs::path base = fs::path(LARKSPUR_TEST_FIXTURES) / "node" / "node_modules";
  for (const fs::path& p : {base / ".bin" / "deno", base / "@deno" / "linux-x64-glibc" / "deno",
                            base / "@deno" / "linux-arm64-glibc" / "deno"}) {
    if (::access(p.c_str(), X_OK) == 0) return p;
  }
  return std::nullopt;
}

class VersionProbeReal : public ::testing::Test {
 protected:
  Runtime rt{1, 2};
  Result<std::string> probe(Tool tool, const fs::path& p) {
    return lk::test::run_sync(rt, [&] { return probe_version(tool, p); });
  }
};

TEST_F(VersionProbeReal, ReadsTheRealProgramsVersions) {
  auto ytdlp = probe(Tool::YtDlp, "/usr/bin/yt-dlp");
  ASSERT_TRUE(ytdlp.ok()) << ytdlp.error().chain();
  EXPECT_THAT(*ytdlp, MatchesRegex("[0-9]{4}\\.[0-9]{2}\\.[0-9]{2}(\\.[0-9]+)?"));

  auto ffmpeg = probe(Tool::Ffmpeg, "/usr/bin/ffmpeg");
  ASSERT_TRUE(ffmpeg.ok()) << ffmpeg.error().chain();
  EXPECT_THAT(*ffmpeg, MatchesRegex("[0-9]+\\.[0-9]+.*"));

  // A bare name runs through PATH.
  auto bare = probe(Tool::YtDlp, "yt-dlp");
  ASSERT_TRUE(bare.ok()) << bare.error().chain();
  EXPECT_EQ(*bare, *ytdlp);

  auto deno = npm_deno();
  ASSERT_TRUE(deno.has_value()) << "run scripts/setup (npm ci in tests/fixtures/node)";
  auto v = probe(Tool::Deno, *deno);
  ASSERT_TRUE(v.ok()) << v.error().chain();
  EXPECT_THAT(*v, MatchesRegex("2\\.[0-9]+\\.[0-9]+"));
}

TEST_F(VersionProbeReal, FakeProgramsAndFailures) {
  TempDir dir;
  struct Case {
    Tool tool;
    std::string script;
    bool ok;
    std::string want;
  };
  const Case cases[] = {
      {Tool::Deno, "echo deno", true, "deno"},
      {Tool::Ffmpeg, "printf 'ffmpeg version 7.1 Copyright (c) the FFmpeg developers\\nmore\\n'", true, "7.1"},
      {Tool::Deno, "echo boom >&2; exit 3", false, "deno --version exit=3 stderr=boom"},
      {Tool::YtDlp, "echo out; echo err >&2; exit 1", false, "yt-dlp --version exit=1 stderr=err stdout=out"},
      {Tool::Ffmpeg, "kill -9 $$", false, "ffmpeg -version exit=signal stderr="},
      // The probe passes exactly one argument, and the right one.
      {Tool::Ffmpeg, "[ \"$#\" = 1 ] && [ \"$1\" = -version ] && echo 'ffmpeg version 1.2' || exit 9", true, "1.2"},
      {Tool::YtDlp, "[ \"$#\" = 1 ] && [ \"$1\" = --version ] && echo 2025.01.01 || exit 9", true, "2025.01.01"},
  };
  int i = 0;
  for (const auto& c : cases) {
    auto p = fake_program(dir, "prog" + std::to_string(i++), c.script);
    auto v = probe(c.tool, p);
    ASSERT_EQ(v.ok(), c.ok) << c.script;
    EXPECT_EQ(c.ok ? *v : v.error().message(), c.want) << c.script;
  }

  // Programs that cannot be started: absent, or not executable.
  auto missing = probe(Tool::Ffmpeg, dir.path() / "nothing");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "Could not spawn ffmpeg at " + (dir.path() / "nothing").string());
  EXPECT_NE(missing.error().cause(), nullptr);
  lk::test::write_text(dir.path() / "plain", "not a program");
  auto plain = probe(Tool::Deno, dir.path() / "plain");
  ASSERT_FALSE(plain.ok());
  EXPECT_EQ(plain.error().message(), "Could not spawn deno at " + (dir.path() / "plain").string());
}

// Messages of the system in French for as long as the object lives (the
// window program's toolkit sets the user's locale the same way).
class FrenchMessages {
 public:
  FrenchMessages() {
    if (const char* l = std::getenv("LANGUAGE")) old_language_ = l;
    old_locale_ = std::setlocale(LC_ALL, nullptr);
    ::setenv("LANGUAGE", "fr", 1);
    std::setlocale(LC_ALL, "C.UTF-8");
  }
  ~FrenchMessages() {
    std::setlocale(LC_ALL, old_locale_.c_str());
    if (old_language_) {
      ::setenv("LANGUAGE", old_language_->c_str(), 1);
    } else {
      ::unsetenv("LANGUAGE");
    }
  }

 private:
  std::string old_locale_;
  std::optional<std::string> old_language_;
};

TEST_F(VersionProbeReal, AProgramBusyForAMomentIsRetriedWhateverTheLanguage) {
  TempDir dir;
  const fs::path p = fake_program(dir, "yt-dlp", "echo 2025.02.03");
  // Still open for writing, as while another thread's child has not yet
  // reached its exec: starting it fails with "Text file busy".
  int writer = ::open(p.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  FrenchMessages french;
  ASSERT_EQ(std::string(std::strerror(ETXTBSY)).find("busy"), std::string::npos)
      << "no translated system messages on this machine: " << std::strerror(ETXTBSY);
  std::thread closer([writer] {
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    ::close(writer);
  });
  auto v = probe(Tool::YtDlp, p);
  closer.join();
  ASSERT_TRUE(v.ok()) << v.error().chain();
  EXPECT_EQ(*v, "2025.02.03");
}

}  // namespace
}  // namespace lk
