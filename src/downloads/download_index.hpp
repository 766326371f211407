// Remembers which video was downloaded into which folder under which file
// name, so asking again for the same video into the same folder finds the
// existing file; and, in memory only, which output names running downloads
// have reserved, so two downloads never write the same file.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace lk {

namespace fs = std::filesystem;

class DownloadIndex;

// Holds one reserved output name until destroyed.
class FileNameReservation {
 public:
  FileNameReservation() = default;
  FileNameReservation(std::string key, std::string stem, std::shared_ptr<DownloadIndex> index)
      : key_(std::move(key)), stem_(std::move(stem)), index_(std::move(index)) {}
  FileNameReservation(FileNameReservation&&) noexcept = default;
  FileNameReservation& operator=(FileNameReservation&& o) noexcept;
  FileNameReservation(const FileNameReservation&) = delete;
  FileNameReservation& operator=(const FileNameReservation&) = delete;
  ~FileNameReservation() { release(); }

  const std::string& key() const { return key_; }
  // The reserved file name without its extension.
  const std::string& stem() const { return stem_; }
  void release();

 private:
  std::string key_;
  std::string stem_;
  std::shared_ptr<DownloadIndex> index_;
};

// Canonical text of an output folder: its resolved absolute path when it
// exists, else the text itself when absolute, else the working folder joined
// with it; invalid UTF-8 replaced.
std::string canonical_folder_text(std::string_view folder);

// canonical folder + U+0000 + video id (or file name, for reservations).
std::string index_key(std::string_view folder, std::string_view name);

// `base` cut to at most `max_bytes` bytes at a character boundary, trailing
// white space removed when a cut was made.
std::string cut_stem(std::string_view base, std::size_t max_bytes);

class DownloadIndex : public std::enable_shared_from_this<DownloadIndex> {
 public:
  struct Lookup {
    std::optional<std::string> path;
    bool changed = false;
  };

  // Loads from `file` (nothing: no file, an empty index that never saves).
  // Any failure gives an empty index.
  static std::shared_ptr<DownloadIndex> load(std::optional<fs::path> file);
  // "download-index.json" in the application folder.
  static std::optional<fs::path> default_file();

  // The mutex guarding the entries; `lookup` and `record` expect it held.
  std::mutex& mutex() { return m_; }

  // With the mutex held: the existing file for (folder, id), dropping the
  // entry (changed = true) when the file is gone.
  Lookup lookup(std::string_view folder, std::string_view video_id);
  // The same with the folder's canonical text (canonical_folder_text) already
  // worked out: downloads started together into one folder need it once.
  Lookup lookup(std::string_view folder, std::string_view canon, std::string_view video_id);
  // With the mutex held: remember (folder, id) -> file name.
  void record(std::string_view folder, std::string_view video_id, std::string_view file_name);

  // Writes the entries through a temporary file and a rename; failures go to
  // standard error and the next save tries again.
  void save();

  // Reserves the first free name among base.ext, base (2).ext, ... in folder.
  FileNameReservation reserve_file_name(std::string_view folder, std::string_view base,
                                        std::string_view extension);
  // The same with the folder's canonical text already worked out.
  FileNameReservation reserve_file_name(std::string_view folder, std::string_view canon, std::string_view base,
                                        std::string_view extension);

  // Reserves exactly stem.ext in folder (a restored download's own name),
  // unless a running download holds it.
  std::optional<FileNameReservation> reserve_exact_name(std::string_view folder, std::string_view stem,
                                                        std::string_view extension);

  // For tests and diagnostics.
  std::size_t size();
  bool is_reserved(const std::string& key);
  const std::optional<fs::path>& file() const { return file_; }

 private:
  friend class FileNameReservation;
  explicit DownloadIndex(std::optional<fs::path> file) : file_(std::move(file)) {}
  void release_key(const std::string& key);

  std::mutex m_;
  std::optional<fs::path> file_;
  std::unordered_map<std::string, std::string> entries_;
  std::unordered_set<std::string> reserved_;
};

}  // namespace lk
