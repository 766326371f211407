// Whole-file reads and writes.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace lk {

namespace fs = std::filesystem;

// Reads the whole file; an error text from the system on failure.
Result<std::string> read_file(const fs::path& path);

// Writes the whole of `bytes` to `path` (created with `mode`, or truncated);
// with `sync`, flushed to disk before returning. The system's text on failure.
Result<void> write_file(const fs::path& path, std::string_view bytes, unsigned mode = 0666, bool sync = false);

// Writes `bytes` to `temp` (created or truncated, in the same folder as
// `target`), flushes it to disk and renames it over `target`, so readers see
// either the old file or the new one, never a part. On failure the error is
// the system's text and `target` is untouched.
// `mode` is the new file's permission bits (before the umask).
Result<void> write_file_atomic(const fs::path& target, const fs::path& temp, std::string_view bytes,
                               unsigned mode = 0666);

// Same, with the temporary file named target + ".tmp".
Result<void> write_file_atomic(const fs::path& target, std::string_view bytes);

// A staging file that is removed when this object goes, unless kept (it was
// renamed into place): no failure path leaves one behind.
class StagingFile {
 public:
  explicit StagingFile(fs::path path) : path_(std::move(path)) {}
  ~StagingFile() {
    if (kept_) return;
    std::error_code ignored;
    fs::remove(path_, ignored);
  }
  StagingFile(const StagingFile&) = delete;
  StagingFile& operator=(const StagingFile&) = delete;

  const fs::path& path() const { return path_; }
  void keep() { kept_ = true; }

 private:
  fs::path path_;
  bool kept_ = false;
};

// "Its status can be read": the file (or whatever it links to) exists,
// whether or not it can be opened.
bool status_readable(const fs::path& path);

// The system's text for errno, e.g. "Permission denied (os error 13)".
std::string os_error_text(int err);

}  // namespace lk
