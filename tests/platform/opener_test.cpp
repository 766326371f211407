// What opening a folder or revealing a file starts, with stand-in programs
// in place of xdg-open and dbus-send that record their arguments.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/runtime.hpp"
#include "platform/opener.hpp"
#include "support/argv_recorder.hpp"
#include "support/async_test.hpp"
#include "support/temp_home.hpp"

namespace lk {
namespace {

namespace fs = std::filesystem;
using Argv = std::vector<std::string>;

// Builds the exact dbus-send arguments expected when one file is revealed. With --print-reply the
// program waits for the answer, so its exit status can tell whether the file manager took the
// call. The last, empty string is the startup id that ShowItems requires.
std::vector<std::string> show_items(const std::string& uri) {
  return {"--session", "--print-reply", "--reply-timeout=2500", "--dest=org.freedesktop.FileManager1",
          "--type=method_call", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1.ShowItems",
          "array:string:" + uri, "string:"};
}

TEST(Opener, CommandLinesForFilesFoldersMissingAndDashPaths) {
  test::TempDir dir;
  const fs::path file = dir.path() / "song, live.mp3";
  const fs::path dash_file = dir.path() / "-R";
  test::write_text(file, "x");
  test::write_text(dash_file, "x");
  const std::string cwd = fs::current_path().string();

  struct Case {
    const char* name;
    std::string path;
    bool bus;            // a session bus is there
    int bus_status;      // what the file manager's call returns
    Argv reveal;         // expected dbus-send arguments (empty: not run)
    Argv open;           // expected opener arguments (empty: not run)
  };
  // The comma must be escaped as %2C, because dbus-send splits array items at commas and would
  // otherwise see two broken URIs.
  const std::string file_uri_text = "file://" + dir.path().string() + "/song%2C%20live.mp3";
  const std::vector<Case> cases = {
      {"file, file manager shows it", file.string(), true, 0, show_items(file_uri_text), {}},
      {"file, file manager missing", file.string(), true, 1, show_items(file_uri_text), {dir.path().string()}},
      {"file, no session bus", file.string(), false, 0, {}, {dir.path().string()}},
      {"folder", dir.path().string(), true, 0, {}, {dir.path().string()}},
      {"missing path", (dir.path() / "gone").string(), true, 0, {}, {(dir.path() / "gone").string()}},
      {"relative path beginning with -", "--help", true, 0, {}, {cwd + "/--help"}},
      {"file named -R", dash_file.string(), false, 0, {}, {dir.path().string()}},
  };
  Runtime rt(1, 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::ArgvRecorder opener("xdg-open");
    // A status of 1 stands for a file manager that did not answer; the parent folder must then be
    // opened instead.
    test::ArgvRecorder bus("dbus-send", c.bus_status);
    // An empty second program means no session bus, so a file goes straight to the opener with its
    // parent folder.
    OpenerPrograms programs{opener.program().string(), c.bus ? bus.program().string() : ""};
    auto started = test::run_sync(rt, [&] { return open_folder(c.path, programs); });
    ASSERT_TRUE(started.ok()) << started.error().message();
    if (!c.open.empty()) {
      // The opener may record its call after open_folder has returned, so the test waits before
      // comparing.
      ASSERT_TRUE(opener.wait_for_calls(1));
    }
    // No wait is needed here: the choice to fall back depends on this program's exit status, so it
    // has already finished.
    EXPECT_EQ(bus.calls(), c.reveal.empty() ? std::vector<Argv>{} : std::vector<Argv>{c.reveal});
    EXPECT_EQ(opener.calls(), c.open.empty() ? std::vector<Argv>{} : std::vector<Argv>{c.open});
    // A relative "--help" reaches the opener as an absolute path, whose leading slash keeps it
    // from looking like an option.
    for (const auto& call : opener.calls()) {
      for (const auto& arg : call) EXPECT_NE(arg.front(), '-') << "an argument the opener would read as an option";
    }
  }
}

TEST(Opener, AFileOpensItselfAndNothingElseDoes) {
  test::TempDir dir;
  const fs::path file = dir.path() / "-song.mp3";
  test::write_text(file, "x");
  Runtime rt(1, 1);
  test::ArgvRecorder opener("xdg-open");
  const OpenerPrograms programs{opener.program().string(), ""};
  auto opened = test::run_sync(rt, [&] { return open_file(file.string(), programs); });
  ASSERT_TRUE(opened.ok()) << opened.error().message();
  ASSERT_TRUE(opener.wait_for_calls(1));
  EXPECT_EQ(opener.calls(), std::vector<Argv>{{file.string()}});
  // A folder, a missing file or nothing at all is not opened.
  for (const std::string& path : {dir.path().string(), (dir.path() / "gone.mp3").string(), std::string()}) {
    // The message repeats the path as given, so the empty path ends right after "No file at ".
    auto refused = test::run_sync(rt, [&] { return open_file(path, programs); });
    ASSERT_FALSE(refused.ok()) << path;
    EXPECT_EQ(refused.error().message(), "No file at " + path);
  }
  // Still the one call from the accepted file: the refusals happen before any program is started.
  EXPECT_EQ(opener.calls().size(), 1u);
}

TEST(Opener, MissingOpenerIsAnErrorAndOnlyWebLinksOpen) {
  test::TempDir dir;
  Runtime rt(1, 1);
  OpenerPrograms missing{(dir.path() / "no-such-opener").string(), ""};
  auto started = test::run_sync(rt, [&] { return open_folder(dir.path().string(), missing); });
  ASSERT_FALSE(started.ok());
  // A program that cannot be started must come back as an error carrying the system's own text,
  // not as a silent success.
  EXPECT_NE(started.error().message().find("No such file or directory"), std::string::npos);

  test::ArgvRecorder opener("xdg-open");
  OpenerPrograms programs{opener.program().string(), ""};
  // Other schemes and a bare option are refused before the opener runs.
  for (const char* refused : {"javascript:alert(1)", "file:///etc/passwd", "-h", "larkspur://app/"}) {
    EXPECT_FALSE(open_url(rt.executor(), refused, programs).ok()) << refused;
  }
  ASSERT_TRUE(open_url(rt.executor(), "https://example.com/a?b=c", programs).ok());
  ASSERT_TRUE(opener.wait_for_calls(1));
  // Comparing the whole record, not just its last entry, also proves that none of the refused
  // links reached the opener.
  EXPECT_EQ(opener.calls(), std::vector<Argv>{{"https://example.com/a?b=c"}});
}

}  // namespace
}  // namespace lk
