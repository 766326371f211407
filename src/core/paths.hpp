// The home folder and the per-user folders of the program.
//
// Every per-user path comes from user_dirs(): settings, the earlier
// release's settings, the data folder (download index, download list, the
// web view's storage) and the managed tools. Two layouts exist:
//  - macOS: everything under HOME/"Library/Application Support", settings
//    and data in "larkspur", the tools in "app.larkspur" beside it;
//  - XDG (Linux): settings in $XDG_CONFIG_HOME/larkspur (default
//    ~/.config), data in $XDG_DATA_HOME/larkspur (default ~/.local/share),
//    the tools in its "tools" folder. An empty or relative XDG variable is
//    ignored.
// Earlier Linux releases used the macOS layout; move_earlier_user_files()
// moves such files into the XDG folders once.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace lk {

namespace fs = std::filesystem;

enum class DirLayout { MacOS, Xdg };

#ifdef __APPLE__
inline constexpr DirLayout kNativeLayout = DirLayout::MacOS;
#else
inline constexpr DirLayout kNativeLayout = DirLayout::Xdg;
#endif

struct UserDirs {
  fs::path settings;  // settings.json
  fs::path legacy;    // an earlier release's settings.json (read only)
  fs::path data;      // download-index.json, downloads.json, the web view's storage
  fs::path tools;     // the managed yt-dlp, deno and ffmpeg with their companions
  bool operator==(const UserDirs&) const = default;
};

// The values of XDG_CONFIG_HOME and XDG_DATA_HOME as found (nothing: unset).
struct XdgVars {
  std::optional<std::string> config_home;
  std::optional<std::string> data_home;
};
XdgVars xdg_vars_from_environment();

// The folders of one layout for a home folder: a pure function.
UserDirs user_dirs(DirLayout layout, const fs::path& home, const XdgVars& xdg = {});

// The program's folders: the native layout for the home folder and the
// environment, except where moving the earlier files failed (those stay in
// use where they are). Nothing when the home folder is unknown.
std::optional<UserDirs> user_dirs();

// HOME when set and not empty, else the current user's entry in the account
// database; nothing when neither gives a folder.
std::optional<fs::path> home_dir();

// Shorthands of user_dirs(): the data folder, the earlier settings folder,
// the settings folder and the tool folder.
std::optional<fs::path> app_data_dir();
std::optional<fs::path> legacy_app_dir();
std::optional<fs::path> settings_dir();
std::optional<fs::path> tool_dir();

// What moving the earlier files did, for the log and for tests.
struct MoveReport {
  enum class Outcome { NothingToMove, Moved, Failed };
  Outcome app = Outcome::NothingToMove;    // settings, index, download list, web view storage
  Outcome tools = Outcome::NothingToMove;  // the managed tools with their manifests
  std::vector<std::string> messages;       // one log line per outcome
};

// Moves the files of the earlier layout `from` into `to`: the earlier
// application folder (from.data, which held the settings too) when it
// exists and neither to.settings nor to.data does, and the earlier tool
// folder when it exists and to.tools does not. Each group moves whole or not
// at all: after a failure the files already moved go back. The earlier
// folders are left in place, empty.
MoveReport move_user_files(const UserDirs& from, const UserDirs& to);

// At start-up on Linux: moves the files of the earlier location (the macOS
// layout under the home folder) into the XDG folders, logs what happened,
// and keeps using the earlier folders of a group whose move failed.
MoveReport move_earlier_user_files();

// The path as text; bytes that are not valid UTF-8 become U+FFFD.
std::string path_text(const fs::path& p);

inline constexpr const char* kAppFolderName = "larkspur";
inline constexpr const char* kLegacyAppFolderName = "reelkeeper-app";
inline constexpr const char* kAppIdentifier = "app.larkspur";

}  // namespace lk
