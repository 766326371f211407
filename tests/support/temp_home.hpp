// A temporary HOME for one test: created empty, HOME pointed at it and
// XDG_CONFIG_HOME / XDG_DATA_HOME unset (so a developer's own settings never
// leak in), all undone at the end. Every per-user path a test uses comes
// from home_dirs() (or the shorthands here), which asks the program's own
// folder table.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/paths.hpp"

namespace lk::test {

// The folders the program uses when it runs with HOME=home and no XDG
// variables: the same function the program itself uses.
UserDirs home_dirs(const std::filesystem::path& home);

// This process's environment for a child program run with HOME=home: the
// XDG base-directory variables removed, `extra` ("NAME=value") added in
// place of any entry of the same name.
std::vector<std::string> environment_for_home(const std::filesystem::path& home,
                                              const std::vector<std::string>& extra = {});

// A folder holding this machine's yt-dlp and ffmpeg (links) and nothing
// else: the "system folders" of every tool lookup in tests and of every dev
// host they start, so that a deno installed on the machine is never handed
// to Debian's yt-dlp (which does not know the JS-runtime option). Made once
// per test process, removed at its exit.
const std::filesystem::path& system_tools_dir();

class TempHome {
 public:
  TempHome();
  ~TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::filesystem::path& path() const { return path_; }
  UserDirs dirs() const { return home_dirs(path_); }
  std::filesystem::path settings_dir() const { return dirs().settings; }
  std::filesystem::path settings_file() const { return dirs().settings / "settings.json"; }
  std::filesystem::path legacy_dir() const { return dirs().legacy; }
  std::filesystem::path data_dir() const { return dirs().data; }
  std::filesystem::path index_file() const { return dirs().data / "download-index.json"; }
  std::filesystem::path tool_dir() const { return dirs().tools; }

 private:
  std::filesystem::path path_;
  std::optional<std::string> old_home_, old_config_, old_data_;
};

// A fresh empty temporary folder, removed when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

void write_text(const std::filesystem::path& p, std::string_view text);
std::string read_text(const std::filesystem::path& p);

}  // namespace lk::test
