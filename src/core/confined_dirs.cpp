/*
 * Answers questions about paths by resolving both the root and the asked path to canonical form,
 * then comparing them component by component. Folder requests go through folder_inside, which
 * gives every refusal the same error; opening a file repeats the comparison on the descriptor
 * obtained.
 */
#include "core/confined_dirs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>

namespace lk {

namespace fs = std::filesystem;

namespace {

// True when `inner` (canonical) is `root` (canonical) or lies below it.
bool is_within(const fs::path& root, const fs::path& inner) {
  // Whole components are compared, so "/srv/dl2" is not inside "/srv/dl" although the text starts
  // alike. An inner path that runs out first is above the root and fails.
  auto r = root.begin();
  auto i = inner.begin();
  for (; r != root.end(); ++r, ++i) {
    if (i == inner.end() || *r != *i) return false;
  }
  return true;
}

Error refused() { return Error(std::string(kNoSuchFolder)); }

}  // namespace

Result<fs::path> folder_inside(const fs::path& root, std::string_view relative) {
  std::error_code ec;
  const fs::path base = fs::canonical(root, ec);
  if (ec) return refused();
  // System calls stop at a NUL, so the path they would see differs from the one given here.
  if (relative.find('\0') != std::string_view::npos) return refused();
  const fs::path asked(relative);
  const fs::path joined = asked.is_absolute() ? asked : base / asked;
  // canonical fails on a missing path and removes ".." and links, so the containment test sees the
  // real location.
  const fs::path resolved = fs::canonical(joined, ec);
  if (ec || !is_within(base, resolved) || !fs::is_directory(resolved, ec)) return refused();
  return resolved;
}

Result<FolderListing> list_folders_under(const fs::path& root, std::string_view relative) {
  auto folder = folder_inside(root, relative);
  if (!folder) return folder.error();
  std::error_code ec;
  const fs::path base = fs::canonical(root, ec);
  if (ec) return refused();
  FolderListing out;
  out.absolute = *folder;
  out.path = folder->lexically_relative(base).generic_string();
  if (out.path == ".") out.path.clear();
  fs::directory_iterator it(*folder, fs::directory_options::skip_permission_denied, ec);
  if (ec) return refused();
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    // A read error partway ends the listing but keeps the names gathered so far.
    if (ec) break;
    const std::string name = it->path().filename().string();
    if (name.empty() || name.front() == '.') continue;
    std::error_code e2;
    const fs::path target = fs::canonical(it->path(), e2);
    // A link is judged by its target but listed under its own name; a dangling one is skipped
    // without ending the listing.
    if (e2 || !fs::is_directory(target, e2) || !is_within(base, target)) continue;
    out.folders.push_back(name);
  }
  std::sort(out.folders.begin(), out.folders.end());
  return out;
}

bool is_folder_inside(const fs::path& root, std::string_view path) { return folder_inside(root, path).ok(); }

// The answer holds only for the moment of the call; open_file_inside ties it to an open descriptor
// instead.
bool is_file_inside(const fs::path& root, const fs::path& path) {
  std::error_code ec;
  const fs::path base = fs::canonical(root, ec);
  if (ec) return false;
  const fs::path file = fs::canonical(path, ec);
  return !ec && is_within(base, file) && fs::is_regular_file(file, ec);
}

OpenFile& OpenFile::operator=(OpenFile&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    // Leaves -1 in the source, so exactly one object closes the descriptor.
    fd_ = std::exchange(o.fd_, -1);
  }
  return *this;
}

OpenFile::~OpenFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<OpenFile> open_file_inside(const fs::path& root, const fs::path& path) {
  std::error_code ec;
  const fs::path base = fs::canonical(root, ec);
  if (ec) return std::nullopt;
  const fs::path resolved = fs::canonical(path, ec);
  if (ec || !is_within(base, resolved)) return std::nullopt;
  // The resolved path had no links, so O_NOFOLLOW fails if its last component has become one
  // since. It does not cover the folders above, which the /proc check below does. O_CLOEXEC keeps
  // the descriptor out of programs started later.
  OpenFile file(::open(resolved.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY));
  if (file.get() < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  // Where the descriptor really leads, whatever happened to the path since.
  const fs::path opened = fs::read_symlink("/proc/self/fd/" + std::to_string(file.get()), ec);
  if (ec || !is_within(base, opened)) return std::nullopt;
  return file;
}

}  // namespace lk
