/*
 * Moves whole files between memory and disk with raw system calls, turning each failure into the
 * system's error text. The atomic writer builds on the plain one: it writes and syncs a temporary
 * file, renames it over the target, then tries to sync the folder.
 */
#include "core/file_io.hpp"

#include <sys/stat.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace lk {

std::string os_error_text(int err) {
  return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

Result<std::string> read_file(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return make_error(os_error_text(errno));
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Closing the descriptor may overwrite errno, so the read's own error is saved first.
      int e = errno;
      ::close(fd);
      return make_error(os_error_text(e));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

Result<void> write_file(const fs::path& path, std::string_view bytes, unsigned mode, bool sync) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return make_error(os_error_text(errno));
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    // A write may take fewer bytes than asked, so the pointer and the remainder advance by what
    // was accepted until nothing is left.
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return make_error(os_error_text(e));
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  if (sync && ::fsync(fd) != 0) {
    int e = errno;
    ::close(fd);
    return make_error(os_error_text(e));
  }
  // Some file systems report a delayed write error only at close, so its result counts as part of
  // the write.
  if (::close(fd) != 0) return make_error(os_error_text(errno));
  return {};
}

Result<void> write_file_atomic(const fs::path& target, const fs::path& temp, std::string_view bytes, unsigned mode) {
  // A temporary file left by an earlier run would keep its own permissions.
  ::unlink(temp.c_str());
  if (auto written = write_file(temp, bytes, mode, /*sync=*/true); !written) return written;
  // The data is already synced here, so the new name cannot point at unwritten contents. Rename
  // replaces atomically only within one file system.
  if (::rename(temp.c_str(), target.c_str()) != 0) return make_error(os_error_text(errno));
  // Make the rename itself durable; failure here loses nothing already written.
  fs::path dir = target.parent_path();
  // A bare file name has an empty parent path, which open would reject.
  if (dir.empty()) dir = ".";
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    (void)::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

Result<void> write_file_atomic(const fs::path& target, std::string_view bytes) {
  fs::path temp = target;
  temp += ".tmp";
  return write_file_atomic(target, temp, bytes);
}

bool status_readable(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace lk
