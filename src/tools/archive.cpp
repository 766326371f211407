/*
 * Unpacks one executable from an archive held in memory. extract_tool writes the bytes to a file
 * beside the target, has libarchive walk the entries until is_tool_entry accepts one, and lets
 * copy_entry stream that entry into a staging file, which is then renamed over the target. The
 * small owners Reader and Fd release their handles on every early return.
 */
#include "tools/archive.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "core/file_io.hpp"
#include "core/log.hpp"
#include "core/paths.hpp"
#include "tools/release.hpp"

namespace lk {
namespace {

// No tool binary comes near this; a larger entry is not what it claims.
constexpr la_int64_t kMaxEntryBytes = la_int64_t{2} << 30;

std::string_view prefix_of(Tool tool) {
  switch (tool) {
    case Tool::Deno: return log_prefix::deno_manager;
    case Tool::Ffmpeg: return log_prefix::ffmpeg_manager;
    case Tool::YtDlp: break;
  }
  return log_prefix::ytdlp_manager;
}

struct Reader {
  archive* a = archive_read_new();
  ~Reader() { archive_read_free(a); }
};

// Owns a descriptor; -1 means none. Code that closes it by hand must set it back to -1.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

std::string archive_error(archive* a) {
  const char* s = archive_error_string(a);
  return s != nullptr ? s : "unknown archive error";
}

Result<void> copy_entry(archive* a, int out) {
  la_int64_t total = 0;
  for (;;) {
    const void* buf = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    int r = archive_read_data_block(a, &buf, &size, &offset);
    if (r == ARCHIVE_EOF) return {};
    // libarchive's codes are negative and grow worse downwards, so a warning passes and only a
    // real failure stops the copy.
    if (r < ARCHIVE_WARN) return make_error(archive_error(a));
    // Sparse entries report where each block goes.
    if (offset != total && ::lseek(out, offset, SEEK_SET) < 0) return make_error(os_error_text(errno));
    total = offset + static_cast<la_int64_t>(size);
    // Tested before the block is written, and on its end position, so a sparse entry with a far
    // offset is stopped as well.
    if (total > kMaxEntryBytes) return make_error("entry larger than 2 GiB");
    const char* p = static_cast<const char*>(buf);
    while (size > 0) {
      // write may take fewer bytes than asked, so the loop moves on by what was taken. An
      // interrupted call is repeated.
      ssize_t n = ::write(out, p, size);
      if (n < 0) {
        if (errno == EINTR) continue;
        return make_error(os_error_text(errno));
      }
      p += n;
      size -= static_cast<size_t>(n);
    }
  }
}

}  // namespace

bool is_tool_entry(Tool tool, std::string_view name) {
  const std::string base(tool_name(tool));
  if (name == base || name == base + ".exe") return true;
  // The slash makes the match cover a whole file name: for deno, "bin/deno" is accepted and
  // "bin/mydeno" is not. "bin/deno.exe" fails too, as the .exe form counts only without a folder.
  const std::string tail = "/" + base;
  return name.size() > base.size() && name.size() >= tail.size() &&
         name.substr(name.size() - tail.size()) == tail;
}

Result<void> extract_tool(Tool tool, const fs::path& path, std::string_view bytes, std::string_view suffix) {
  const std::string name(tool_name(tool));
  const std::string kind = suffix == "zip" ? "zip" : "archive";
  const fs::path archive_path = companion_path(path, suffix);
  auto drop_archive = [&] {
    std::error_code ignored;
    fs::remove(archive_path, ignored);
  };

  if (auto w = write_file(archive_path, bytes); !w) {
    return w.error().context("Could not write " + name + " " + kind);
  }

  // Declared before the Reader, so it is destroyed after it and the descriptor stays open as long
  // as libarchive may use it.
  Fd in;
  in.fd = ::open(archive_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (in.fd < 0) return Error(os_error_text(errno)).context("Could not open " + name + " " + kind);
  Reader r;
  if (suffix == "zip") {
    // The central directory is the authority on a ZIP's entries.
    archive_read_support_format_zip_seekable(r.a);
  } else {
    archive_read_support_format_tar(r.a);
    archive_read_support_format_zip(r.a);
  }
  archive_read_support_filter_all(r.a);
  if (archive_read_open_fd(r.a, in.fd, 65536) != ARCHIVE_OK) {
    return Error(archive_error(r.a)).context("Could not read " + name + " " + kind);
  }

  bool found = false;
  for (;;) {
    archive_entry* entry = nullptr;
    int rc = archive_read_next_header(r.a, &entry);
    if (rc == ARCHIVE_EOF) break;
    if (rc < ARCHIVE_WARN) return Error(archive_error(r.a)).context("Could not read zip entry");
    const char* entry_name = archive_entry_pathname(entry);
    // Folders and links are passed over, even if they carry the tool's name.
    if (entry_name == nullptr || archive_entry_filetype(entry) != AE_IFREG) continue;
    if (is_tool_entry(tool, entry_name)) {
      found = true;
      // Stopping here leaves the reader at this entry's data, which is where copy_entry starts.
      // Reading another header would skip it.
      break;
    }
  }
  if (!found) {
    drop_archive();
    return make_error(name + " binary not found inside zip");
  }

  // Written beside the target and renamed over it only when complete.
  StagingFile staging(companion_path(path, "download.tmp"));
  Fd out;
  out.fd = ::open(staging.path().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (out.fd < 0) return Error(os_error_text(errno)).context("Could not create " + name + " binary");
  if (auto copied = copy_entry(r.a, out.fd); !copied) {
    return copied.error().context("Could not extract " + name);
  }
  // Closed by hand because close can report a late write error, which the destructor would drop.
  if (::close(out.fd) != 0) {
    out.fd = -1;
    return Error(os_error_text(errno)).context("Could not extract " + name);
  }
  // Keeps the destructor from closing the number again, when another thread may already have been
  // given it.
  out.fd = -1;
  if (::rename(staging.path().c_str(), path.c_str()) != 0) {
    return Error(os_error_text(errno)).context("Could not extract " + name);
  }
  staging.keep();
  drop_archive();
  log_line(prefix_of(tool), "extracted to " + path_text(path));
  // The staging file was created without execute bits, so the tool cannot be started until this
  // succeeds.
  if (::chmod(path.c_str(), 0755) != 0) return make_error(os_error_text(errno));
  log_line(prefix_of(tool), "chmod 0755 ok");
  return {};
}

}  // namespace lk
