/*
 * Computes the per-user folders from the home folder and the environment, and moves the files of
 * an earlier layout into the native one. move_earlier_user_files() works out both layouts, lets
 * move_user_files() move each group, and records in g_kept the folders that stay in use after a
 * failure. user_dirs() consults that record, and the shorthands go through it. The move therefore
 * has to run before other code asks for folders: until then user_dirs() gives the native paths,
 * even for a group whose files are still in the earlier place.
 */
#include "core/paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <utility>

#include "core/log.hpp"
#include "core/utf8.hpp"

namespace lk {
namespace {

std::optional<std::string> env_value(const char* name) {
  if (const char* v = std::getenv(name)) return std::string(v);
  return std::nullopt;
}

// An XDG base directory: the variable's value when it is an absolute path,
// else the default under the home folder.
fs::path xdg_base(const std::optional<std::string>& value, const fs::path& home, const fs::path& fallback) {
  if (value && !value->empty() && fs::path(*value).is_absolute()) return fs::path(*value);
  return home / fallback;
}

// A group whose earlier files could not be moved keeps its earlier folders
// for the rest of the run.
struct EarlierKept {
  // The native folders as they were when the move ran. user_dirs() applies in_use only while the
  // folders it has just computed equal these, so a changed HOME or XDG variable switches the
  // override off.
  UserDirs native;
  UserDirs in_use;
};
// Guards g_kept, which user_dirs() reads and move_earlier_user_files() replaces.
std::mutex g_kept_mutex;
std::optional<EarlierKept> g_kept;

// Moves one file or folder: a rename, or a copy and removal across file
// systems.
std::error_code move_entry(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::rename(from, to, ec);
  // Only a rename across file systems goes on to the copy; success and other errors, such as
  // denied access, end here.
  if (!ec || ec != std::errc::cross_device_link) return ec;
  ec.clear();
  // Links inside the tree are recreated as links, not replaced by copies of what they point at.
  fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
  if (ec) {
    // A partial copy is deleted, so the source remains the one full set. The caller gets the
    // copy's error, not one from this clean-up.
    std::error_code ignored;
    fs::remove_all(to, ignored);
    return ec;
  }
  fs::remove_all(from, ec);
  return ec;
}

bool is_dir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

bool exists_at_all(const fs::path& p) {
  std::error_code ec;
  // The link itself is examined, so a dangling link counts as existing. So does a path whose
  // status cannot be read, which makes the callers leave it alone rather than treat it as free.
  return fs::symlink_status(p, ec).type() != fs::file_type::not_found;
}

struct Planned {
  fs::path from;
  fs::path to;
};

// Creates `dir` (with parents) and notes the folders that did not exist,
// deepest last, so a roll-back can remove exactly those.
std::error_code make_dirs(const fs::path& dir, std::vector<fs::path>& created) {
  std::vector<fs::path> missing;
  // Walks upwards, so the deepest folder is listed first: when only /home/u exists,
  // /home/u/.config/larkspur gives larkspur, then .config. The reversed insert below turns that
  // into parents first.
  for (fs::path p = dir; !p.empty() && !exists_at_all(p); p = p.parent_path()) {
    missing.push_back(p);
    // The root is its own parent; without this stop the walk could not end there.
    if (p == p.parent_path()) break;
  }
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return ec;
  created.insert(created.end(), missing.rbegin(), missing.rend());
  return {};
}

// Moves every planned entry, or none: on a failure the entries already
// moved go back and the folders made for them are removed again.
std::optional<std::string> move_group(const std::vector<Planned>& plan, const std::vector<fs::path>& target_dirs) {
  std::vector<fs::path> created;
  auto undo_dirs = [&] {
    // Backwards, so that a folder is removed before its parent, which would otherwise not be empty
    // yet.
    for (auto it = created.rbegin(); it != created.rend(); ++it) {
      std::error_code ec;
      fs::remove(*it, ec);  // only while empty
    }
  };
  // The folders must exist before the first rename into them. When two targets are the same
  // folder, the second pass finds nothing missing, so it is noted once.
  for (const auto& dir : target_dirs) {
    if (auto ec = make_dirs(dir, created)) {
      undo_dirs();
      return "cannot create " + path_text(dir) + ": " + ec.message();
    }
  }
  for (std::size_t i = 0; i < plan.size(); ++i) {
    if (auto ec = move_entry(plan[i].from, plan[i].to)) {
      std::string why = "cannot move " + path_text(plan[i].from) + ": " + ec.message();
      // Starts below the entry that failed and runs down to 0: with i = 2 it returns entries 1 and
      // 0, with i = 0 none. An entry that cannot go back is named in the message, and the others
      // are still tried.
      for (std::size_t j = i; j-- > 0;) {
        if (auto back = move_entry(plan[j].to, plan[j].from)) {
          why += "; " + path_text(plan[j].from) + " stays at " + path_text(plan[j].to) + " (" + back.message() + ")";
        }
      }
      undo_dirs();
      return why;
    }
  }
  return std::nullopt;
}

// The list is finished before anything moves, so the renames do not disturb the iteration. An
// unreadable folder gives an empty list, which move_user_files() treats as nothing to move.
std::vector<fs::path> entries_of(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) out.push_back(it->path());
  return out;
}

}  // namespace

XdgVars xdg_vars_from_environment() { return {env_value("XDG_CONFIG_HOME"), env_value("XDG_DATA_HOME")}; }

UserDirs user_dirs(DirLayout layout, const fs::path& home, const XdgVars& xdg) {
  UserDirs d;
  if (layout == DirLayout::MacOS) {
    const fs::path support = home / "Library" / "Application Support";
    // Settings and data share one folder in this layout, which is why move_user_files() has to
    // pick the settings file out by name.
    d.settings = support / kAppFolderName;
    d.legacy = support / kLegacyAppFolderName;
    d.data = support / kAppFolderName;
    d.tools = support / kAppIdentifier;
    return d;
  }
  const fs::path config = xdg_base(xdg.config_home, home, fs::path(".config"));
  const fs::path data = xdg_base(xdg.data_home, home, fs::path(".local") / "share");
  d.settings = config / kAppFolderName;
  d.legacy = config / kLegacyAppFolderName;
  d.data = data / kAppFolderName;
  d.tools = d.data / "tools";
  return d;
}

std::optional<fs::path> home_dir() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    return fs::path(home);
  }
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf() may return -1 for "no fixed limit"; the buffer then starts at 16384 bytes and
  // doubles on ERANGE, so the eighth and last attempt has 2097152.
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  for (int attempt = 0; attempt < 8; ++attempt) {
    struct passwd pw {};
    struct passwd* result = nullptr;
    int rc = ::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &result);
    if (rc == ERANGE) {
      buf.resize(buf.size() * 2);
      continue;
    }
    // A return code of 0 with a null result means that the user has no entry.
    if (rc != 0 || result == nullptr || result->pw_dir == nullptr || *result->pw_dir == '\0') {
      return std::nullopt;
    }
    // pw_dir points into buf, so the path has to copy it before the buffer goes away.
    return fs::path(result->pw_dir);
  }
  return std::nullopt;
}

std::optional<UserDirs> user_dirs() {
  auto home = home_dir();
  if (!home) return std::nullopt;
  // Computed afresh on each call, so a change of the environment takes effect at once.
  UserDirs native = user_dirs(kNativeLayout, *home, xdg_vars_from_environment());
  std::lock_guard lock(g_kept_mutex);
  if (g_kept && g_kept->native == native) return g_kept->in_use;
  return native;
}

std::optional<fs::path> app_data_dir() {
  auto d = user_dirs();
  if (!d) return std::nullopt;
  return d->data;
}

std::optional<fs::path> legacy_app_dir() {
  auto d = user_dirs();
  if (!d) return std::nullopt;
  return d->legacy;
}

std::optional<fs::path> settings_dir() {
  auto d = user_dirs();
  if (!d) return std::nullopt;
  return d->settings;
}

std::optional<fs::path> tool_dir() {
  auto d = user_dirs();
  if (!d) return std::nullopt;
  return d->tools;
}

MoveReport move_user_files(const UserDirs& from, const UserDirs& to) {
  MoveReport report;
  // The application folder held the settings beside the data.
  if (from.data != to.data && is_dir(from.data) && !exists_at_all(to.settings) && !exists_at_all(to.data)) {
    std::vector<Planned> plan;
    for (const auto& entry : entries_of(from.data)) {
      // Splits the shared folder: settings.json goes to to.settings, every other entry, subfolders
      // included, to to.data under its own name. Both targets were absent, so nothing there is
      // overwritten.
      const bool settings = entry.filename() == "settings.json";
      plan.push_back({entry, (settings ? to.settings : to.data) / entry.filename()});
    }
    if (!plan.empty()) {
      if (auto why = move_group(plan, {to.settings, to.data})) {
        report.app = MoveReport::Outcome::Failed;
        report.messages.push_back("could not move " + path_text(from.data) + " (" + *why +
                                  "); its files stay there and are used from there");
      } else {
        report.app = MoveReport::Outcome::Moved;
        report.messages.push_back("moved the files of " + path_text(from.data) + " to " + path_text(to.settings) +
                                  (to.settings == to.data ? "" : " and " + path_text(to.data)));
      }
    }
  }
  // Has to follow the application move: in the XDG layout to.tools lies inside to.data, so
  // creating it first would make to.data exist and block that move.
  if (from.tools != to.tools && is_dir(from.tools) && !exists_at_all(to.tools)) {
    std::vector<Planned> plan;
    for (const auto& entry : entries_of(from.tools)) plan.push_back({entry, to.tools / entry.filename()});
    if (!plan.empty() && report.app == MoveReport::Outcome::Failed) {
      // The tool folder lies inside the data folder, whose existence would
      // stop the application folder from moving at a later start.
      report.tools = MoveReport::Outcome::Failed;
      report.messages.push_back("left the managed tools in " + path_text(from.tools) + " as well");
    } else if (!plan.empty()) {
      if (auto why = move_group(plan, {to.tools})) {
        report.tools = MoveReport::Outcome::Failed;
        report.messages.push_back("could not move " + path_text(from.tools) + " (" + *why +
                                  "); the tools stay there and are used from there");
      } else {
        report.tools = MoveReport::Outcome::Moved;
        report.messages.push_back("moved the managed tools from " + path_text(from.tools) + " to " +
                                  path_text(to.tools));
      }
    }
  }
  return report;
}

MoveReport move_earlier_user_files() {
  // With the macOS layout as the native one, the earlier and native folders are the same and
  // nothing has to move.
  if constexpr (kNativeLayout != DirLayout::Xdg) return {};
  auto home = home_dir();
  if (!home) return {};
  const UserDirs earlier = user_dirs(DirLayout::MacOS, *home);
  const UserDirs native = user_dirs(kNativeLayout, *home, xdg_vars_from_environment());
  MoveReport report = move_user_files(earlier, native);
  for (const auto& m : report.messages) log_line(log_prefix::app, m);
  UserDirs in_use = native;
  // Settings and data move as one group, so they fall back together; legacy keeps its native path
  // in either case.
  if (report.app == MoveReport::Outcome::Failed) {
    in_use.settings = earlier.settings;
    in_use.data = earlier.data;
  }
  if (report.tools == MoveReport::Outcome::Failed) in_use.tools = earlier.tools;
  // Taken only after the move, so a long copy does not hold up callers of user_dirs().
  std::lock_guard lock(g_kept_mutex);
  if (in_use == native) {
    g_kept.reset();
  } else {
    g_kept = EarlierKept{native, in_use};
  }
  return report;
}

std::string path_text(const fs::path& p) { return lossy_utf8(p.native()); }

}  // namespace lk
