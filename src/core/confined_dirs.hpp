// Folders confined to one root: what a server may show of its download
// folder and where it may download to, never anything outside it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace lk {

// The folders under a root, for the page's folder picker.
struct FolderListing {
  std::string path;                  // relative to the root, "/"-separated, "" for the root
  std::filesystem::path absolute;    // the folder itself
  std::vector<std::string> folders;  // its subfolders' names, sorted
};

// The one text every refused or missing folder gets, so that an answer never
// tells whether a path outside the root exists.
inline constexpr std::string_view kNoSuchFolder = "No such folder in the downloads folder";

// What a server answers a download into a folder outside its downloads folder.
inline constexpr std::string_view kOutsideServedFolder =
    "The download folder must be inside the server's downloads folder";

// Resolves `relative` (empty for the root; an absolute path only when it
// lies inside the root) to a folder inside `root`, symbolic links followed:
// "..", links leading out and paths elsewhere are refused with kNoSuchFolder.
Result<std::filesystem::path> folder_inside(const std::filesystem::path& root, std::string_view relative);

// Lists the subfolders of that folder that stay inside the root (hidden
// ones left out).
Result<FolderListing> list_folders_under(const std::filesystem::path& root, std::string_view relative);

// True when `path` names an existing folder inside `root` (links followed).
bool is_folder_inside(const std::filesystem::path& root, std::string_view path);
// True when `path` names an existing regular file inside `root` (links followed).
bool is_file_inside(const std::filesystem::path& root, const std::filesystem::path& path);

// An open file descriptor, closed when it goes.
class OpenFile {
 public:
  OpenFile() = default;
  explicit OpenFile(int fd) : fd_(fd) {}
  OpenFile(OpenFile&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  OpenFile& operator=(OpenFile&& o) noexcept;
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  ~OpenFile();
  int get() const { return fd_; }
  // Hands the descriptor over; this one no longer closes it.
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_ = -1;
};

// Opens `path` for reading when it is a regular file inside `root`. What
// was opened is proven inside the root by the open descriptor itself, so a
// link swapped in after the path was resolved cannot lead out. Nothing for
// anything else.
std::optional<OpenFile> open_file_inside(const std::filesystem::path& root, const std::filesystem::path& path);

}  // namespace lk
