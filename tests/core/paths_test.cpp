// The per-user folder table and the one-time move out of the earlier
// Linux location (~/Library/Application Support).
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/paths.hpp"
#include "support/temp_home.hpp"

namespace lk {
namespace {

namespace fs = std::filesystem;

TEST(UserDirs, LayoutsAndXdgVariables) {
  // Layout, home and variables are all passed in, so both platforms' tables can be checked on one
  // machine, and these paths need not exist.
  const fs::path home = "/home/ann";
  const fs::path support = home / "Library" / "Application Support";
  struct Case {
    const char* name;
    DirLayout layout;
    XdgVars xdg;
    // The macOS layout keeps settings and data in one folder with the tools beside it; the XDG
    // layout separates settings from data and puts the tools inside the data folder. A move
    // between the two therefore has to split the first folder.
    fs::path settings, legacy, data, tools;
  } cases[] = {
      {"macOS", DirLayout::MacOS, {}, support / "larkspur", support / "reelkeeper-app", support / "larkspur",
       support / "app.larkspur"},
      {"macOS ignores XDG", DirLayout::MacOS, {"/x/config", "/x/data"}, support / "larkspur",
       support / "reelkeeper-app", support / "larkspur", support / "app.larkspur"},
      {"XDG defaults", DirLayout::Xdg, {}, home / ".config/larkspur", home / ".config/reelkeeper-app",
       home / ".local/share/larkspur", home / ".local/share/larkspur/tools"},
      {"XDG set", DirLayout::Xdg, {"/x/config", "/x/data"}, "/x/config/larkspur", "/x/config/reelkeeper-app",
       "/x/data/larkspur", "/x/data/larkspur/tools"},
      {"empty is unset", DirLayout::Xdg, {"", ""}, home / ".config/larkspur", home / ".config/reelkeeper-app",
       home / ".local/share/larkspur", home / ".local/share/larkspur/tools"},
      {"relative is unset", DirLayout::Xdg, {"cfg", "./data"}, home / ".config/larkspur",
       home / ".config/reelkeeper-app", home / ".local/share/larkspur", home / ".local/share/larkspur/tools"},
      {"one of two set", DirLayout::Xdg, {std::nullopt, "/x/data"}, home / ".config/larkspur",
       home / ".config/reelkeeper-app", "/x/data/larkspur", "/x/data/larkspur/tools"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each variable is judged on its own: with only the data home set to /x/data, settings stay
    // under ~/.config while data and tools go to /x/data/larkspur.
    const UserDirs d = user_dirs(c.layout, home, c.xdg);
    EXPECT_EQ(d.settings, c.settings);
    EXPECT_EQ(d.legacy, c.legacy);
    EXPECT_EQ(d.data, c.data);
    EXPECT_EQ(d.tools, c.tools);
  }
}

TEST(UserDirs, TheProgramReadsHomeAndXdgFromTheEnvironment) {
  test::TempHome home;
  EXPECT_EQ(*user_dirs(), test::home_dirs(home.path()));
  EXPECT_EQ(*settings_dir(), home.path() / ".config" / "larkspur");
  ::setenv("XDG_CONFIG_HOME", (home.path() / "cfg").c_str(), 1);
  ::setenv("XDG_DATA_HOME", "relative/data", 1);
  // The variables were changed after the first call to settings_dir(), so this holds only if they
  // are read again and no earlier answer is kept.
  EXPECT_EQ(*settings_dir(), home.path() / "cfg" / "larkspur");
  EXPECT_EQ(*legacy_app_dir(), home.path() / "cfg" / "reelkeeper-app");
  // The relative XDG_DATA_HOME is passed over and does not resolve against the working directory.
  EXPECT_EQ(*app_data_dir(), home.path() / ".local" / "share" / "larkspur");
  EXPECT_EQ(*tool_dir(), home.path() / ".local" / "share" / "larkspur" / "tools");
  // TempHome puts the variables back as they were when it goes.
}

// An earlier Linux release's files under ~/Library/Application Support.
struct EarlierFiles {
  UserDirs from, to;
  // Both layouts are worked out from the given home alone, without XDG variables. The constructor
  // writes real files, so it must be given a temporary home.
  explicit EarlierFiles(const fs::path& home)
      : from(user_dirs(DirLayout::MacOS, home)), to(user_dirs(DirLayout::Xdg, home)) {
    // In the macOS layout from.settings and from.data are the same folder, so settings.json lies
    // among the data files and the move has to pick it out.
    test::write_text(from.data / "settings.json", R"({"theme": "light"})");
    test::write_text(from.data / "download-index.json", "{}");
    test::write_text(from.data / "webview" / "localstorage" / "page.sqlite3", "stored");
    test::write_text(from.tools / "yt-dlp", "#!/bin/sh\n");
    test::write_text(from.tools / "yt-dlp.manifest.json", "{}");
    test::write_text(from.tools / "deno", "deno");
  }
};

// The directory test comes first because fs::is_empty throws for a path that does not exist. It
// also means that a removed folder does not pass as an empty one.
bool is_empty_dir(const fs::path& p) { return fs::is_directory(p) && fs::is_empty(p); }

TEST(MoveUserFiles, MovesEachFileToItsXdgFolderOnce) {
  test::TempHome home;
  EarlierFiles f(home.path());
  MoveReport r = move_user_files(f.from, f.to);
  EXPECT_EQ(r.app, MoveReport::Outcome::Moved);
  EXPECT_EQ(r.tools, MoveReport::Outcome::Moved);
  // An ASSERT, because the next line indexes the list.
  ASSERT_EQ(r.messages.size(), 2u);
  EXPECT_NE(r.messages[0].find(".config/larkspur"), std::string::npos) << r.messages[0];

  EXPECT_EQ(test::read_text(f.to.settings / "settings.json"), R"({"theme": "light"})");
  EXPECT_EQ(test::read_text(f.to.data / "download-index.json"), "{}");
  EXPECT_EQ(test::read_text(f.to.data / "webview" / "localstorage" / "page.sqlite3"), "stored");
  // The settings file must end up in the settings folder only, not travel along with the data as
  // well.
  EXPECT_FALSE(fs::exists(f.to.data / "settings.json"));
  EXPECT_EQ(test::read_text(f.to.tools / "yt-dlp.manifest.json"), "{}");
  EXPECT_EQ(test::read_text(f.to.tools / "deno"), "deno");
  EXPECT_TRUE(is_empty_dir(f.from.data));
  EXPECT_TRUE(is_empty_dir(f.from.tools));

  // Files that appear in the old place later are not moved over the new ones.
  test::write_text(f.from.data / "settings.json", "{}");
  // The first move created the new folders, and their presence is what makes this second call
  // leave the old place alone.
  MoveReport again = move_user_files(f.from, f.to);
  EXPECT_EQ(again.app, MoveReport::Outcome::NothingToMove);
  EXPECT_EQ(again.tools, MoveReport::Outcome::NothingToMove);
  EXPECT_EQ(test::read_text(f.to.settings / "settings.json"), R"({"theme": "light"})");
}

TEST(MoveUserFiles, NothingMovesWhenTheNewFoldersExistOrTheOldAreMissing) {
  test::TempHome home;
  {
    EarlierFiles f(home.path());
    // The new folders are left empty on purpose: that they exist is enough to stop the move,
    // whatever they hold.
    fs::create_directories(f.to.settings);
    fs::create_directories(f.to.tools);
    MoveReport r = move_user_files(f.from, f.to);
    EXPECT_EQ(r.app, MoveReport::Outcome::NothingToMove);
    EXPECT_EQ(r.tools, MoveReport::Outcome::NothingToMove);
    EXPECT_TRUE(fs::exists(f.from.data / "settings.json"));
    EXPECT_TRUE(fs::exists(f.from.tools / "deno"));
    EXPECT_TRUE(r.messages.empty());
  }
  test::TempHome fresh;
  const UserDirs from = user_dirs(DirLayout::MacOS, fresh.path());
  const UserDirs to = user_dirs(DirLayout::Xdg, fresh.path());
  MoveReport r = move_user_files(from, to);
  EXPECT_EQ(r.app, MoveReport::Outcome::NothingToMove);
  // With nothing to move, no new folder may be left behind. An empty one would block a real move
  // later, as the first half of this test shows.
  EXPECT_FALSE(fs::exists(to.settings));
  EXPECT_FALSE(fs::exists(to.data));
}

TEST(MoveUserFiles, AFailedMoveLeavesEverythingWhereItWasAndTheProgramUsesIt) {
  test::TempHome home;
  EarlierFiles f(home.path());
  // The data home is a file: the data folder cannot be made after the
  // settings folder was.
  const fs::path blocked = home.path() / "data-home";
  // A regular file stands where a folder is needed, so creating "larkspur" below it fails. The
  // tools folder lies under the same data home and fails with it.
  test::write_text(blocked, "");
  ::setenv("XDG_DATA_HOME", blocked.c_str(), 1);

  // This form takes its folders from the environment. Its outcome also lasts beyond the call: it
  // decides what settings_dir(), app_data_dir() and tool_dir() return from here on.
  MoveReport r = move_earlier_user_files();
  EXPECT_EQ(r.app, MoveReport::Outcome::Failed);
  EXPECT_EQ(r.tools, MoveReport::Outcome::Failed);
  ASSERT_FALSE(r.messages.empty());
  EXPECT_NE(r.messages[0].find("stay there"), std::string::npos) << r.messages[0];
  EXPECT_EQ(test::read_text(f.from.data / "settings.json"), R"({"theme": "light"})");
  EXPECT_TRUE(fs::exists(f.from.tools / "yt-dlp.manifest.json"));
  // A settings folder left behind would make the next attempt report NothingToMove and strand the
  // old files.
  EXPECT_FALSE(fs::exists(home.path() / ".config" / "larkspur"));  // made, then removed again

  // For the rest of the run the earlier folders are in use.
  EXPECT_EQ(*settings_dir(), f.from.settings);
  EXPECT_EQ(*app_data_dir(), f.from.data);
  EXPECT_EQ(*tool_dir(), f.from.tools);
  // The legacy folder does not follow the fallback: it stays at its XDG place, not at
  // f.from.legacy.
  EXPECT_EQ(*legacy_app_dir(), home.path() / ".config" / "reelkeeper-app");

  // Once the way is clear, the next start moves them.
  ::unsetenv("XDG_DATA_HOME");
  // A second call in the same process plays the part of the next start. Its success has to end the
  // fallback too, so the lookups below give the XDG folders again.
  MoveReport later = move_earlier_user_files();
  EXPECT_EQ(later.app, MoveReport::Outcome::Moved);
  EXPECT_EQ(later.tools, MoveReport::Outcome::Moved);
  EXPECT_EQ(*settings_dir(), home.path() / ".config" / "larkspur");
  EXPECT_EQ(*tool_dir(), home.path() / ".local" / "share" / "larkspur" / "tools");
  EXPECT_TRUE(fs::exists(*tool_dir() / "yt-dlp.manifest.json"));
}

}  // namespace
}  // namespace lk
