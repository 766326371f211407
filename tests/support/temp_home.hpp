// A temporary HOME for one test: created empty, HOME pointed at it, both
// undone at the end.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace lk::test {

class TempHome {
 public:
  TempHome();
  ~TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path app_dir() const { return path_ / "Library" / "Application Support" / "larkspur"; }
  std::filesystem::path legacy_dir() const {
    return path_ / "Library" / "Application Support" / "reelkeeper-app";
  }
  std::filesystem::path tool_dir() const { return path_ / "Library" / "Application Support" / "app.larkspur"; }

 private:
  std::filesystem::path path_;
  std::optional<std::string> old_home_;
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
