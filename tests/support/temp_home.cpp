/*
 * Gives tests temporary folders and environments that keep them away from the developer's own home
 * and tools. During static initialisation the tool lookups are pointed at a folder of links, while
 * each TempHome changes the process's environment and puts it back when destroyed. Since the
 * environment belongs to the whole process, TempHome objects must be nested, not overlapped, for
 * the right values to return.
 */
#include "support/temp_home.hpp"

#include "core/process.hpp"
#include "tools/tool_lookup.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string_view>

extern char** environ;

namespace lk::test {

static std::filesystem::path make_temp(const char* tag) {
  // mkdtemp() replaces the six X characters in place and creates the folder, so `tmpl` holds the
  // final path afterwards.
  std::string tmpl = (std::filesystem::temp_directory_path() / (std::string("larkspur-") + tag + "-XXXXXX")).string();
  if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return tmpl;
}

namespace {

// An empty optional means the variable was unset, which put_env() restores as unset rather than as
// an empty value. The text is copied because a later setenv() can invalidate getenv()'s pointer.
std::optional<std::string> take_env(const char* name) {
  std::optional<std::string> old;
  if (const char* v = std::getenv(name)) old = v;
  return old;
}

void put_env(const char* name, const std::optional<std::string>& value) {
  if (value) {
    ::setenv(name, value->c_str(), 1);
  } else {
    ::unsetenv(name);
  }
}

bool starts_with_any(std::string_view entry, std::initializer_list<std::string_view> names) {
  for (auto n : names) {
    // The name must be followed by "=", so "HOME" matches "HOME=/x" but not "HOMEPAGE=/x".
    if (entry.size() > n.size() && entry.substr(0, n.size()) == n && entry[n.size()] == '=') return true;
  }
  return false;
}

}  // namespace

const std::filesystem::path& system_tools_dir() {
  struct Folder {
    std::filesystem::path path = make_temp("system-tools");
    Folder() {
      for (const char* name : {"yt-dlp", "ffmpeg"}) {
        // A program that is not installed is skipped and a failed link is ignored, so the folder
        // may hold fewer than two links.
        if (auto found = find_in_path(name)) {
          std::error_code ec;
          std::filesystem::create_symlink(*found, path / name, ec);
        }
      }
    }
    ~Folder() {
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
    }
  };
  // Being local to the function, it is built on the first call, even one made from another
  // static's initialiser.
  static Folder folder;
  return folder.path;
}

namespace {
// Every lookup in a test process sees the folder above as the system's.
const bool g_lookups_isolated = [] {
  set_system_tool_dirs(std::vector<std::filesystem::path>{system_tools_dir()});
  return true;
}();
}  // namespace

UserDirs home_dirs(const std::filesystem::path& home) { return user_dirs(kNativeLayout, home, XdgVars{}); }

std::vector<std::string> environment_for_home(const std::filesystem::path& home, const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry(*e);
    if (starts_with_any(entry, {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"})) continue;
    // an entry of `extra` with the same name takes its place
    const std::string_view name = entry.substr(0, entry.find('=') + 1);
    bool replaced = false;
    for (const auto& x : extra) replaced = replaced || x.rfind(name, 0) == 0;
    if (replaced) continue;
    env.emplace_back(entry);
  }
  env.push_back("HOME=" + home.string());
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

// The folder is made first, so a failure there leaves the environment untouched, and the old
// values are read before the body overwrites them.
TempHome::TempHome()
    : path_(make_temp("home")),
      old_home_(take_env("HOME")),
      old_config_(take_env("XDG_CONFIG_HOME")),
      old_data_(take_env("XDG_DATA_HOME")) {
  ::setenv("HOME", path_.c_str(), 1);
  ::unsetenv("XDG_CONFIG_HOME");
  ::unsetenv("XDG_DATA_HOME");
}

// Owner rights are added back first because a test may have made its home read-only, which would
// stop the removal. Errors go to `ec`, since a destructor must not throw.
TempHome::~TempHome() {
  put_env("HOME", old_home_);
  put_env("XDG_CONFIG_HOME", old_config_);
  put_env("XDG_DATA_HOME", old_data_);
  std::error_code ec;
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

TempDir::TempDir() : path_(make_temp("dir")) {}
TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

void write_text(const std::filesystem::path& p, std::string_view text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace lk::test
