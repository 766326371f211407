/*
 * Keeps two tables under one mutex: the saved one maps a folder and video id to a file name, and
 * the in-memory one holds the output names claimed by downloads still under way. A claim is made
 * by inserting its key and given back when its FileNameReservation is released or destroyed. The
 * caller locks the mutex around lookup and record, but must let go of it before save, the reserve
 * calls or a release, which lock it themselves.
 */
#include "downloads/download_index.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

#include "core/file_io.hpp"
#include "core/json_util.hpp"
#include "core/log.hpp"
#include "core/paths.hpp"
#include "core/utf8.hpp"

namespace lk {
namespace {

// A stored name must stay inside its folder: one path component, not "."
// or "..", no separator and no NUL (which would cut the name short).
bool is_plain_file_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

}  // namespace

// The name held until now is given back before the new one is taken over; the self-assignment
// check keeps an object from releasing its own.
FileNameReservation& FileNameReservation::operator=(FileNameReservation&& o) noexcept {
  if (this != &o) {
    release();
    key_ = std::move(o.key_);
    stem_ = std::move(o.stem_);
    index_ = std::move(o.index_);
  }
  return *this;
}

void FileNameReservation::release() {
  // Moving the pointer out first makes a second release do nothing, and the local copy keeps the
  // index alive during the call.
  if (auto idx = std::move(index_)) idx->release_key(key_);
}

std::string canonical_folder_text(std::string_view folder) {
  fs::path p{std::string(folder)};
  std::error_code ec;
  fs::path canon = fs::canonical(p, ec);
  if (!ec) return path_text(canon);
  if (!folder.empty() && folder.front() == '/') return lossy_utf8(folder);
  std::error_code cwd_ec;
  fs::path cwd = fs::current_path(cwd_ec);
  if (cwd_ec) return lossy_utf8(folder);
  // A relative folder that does not exist yet is joined to the working folder: "music" under /srv
  // gives /srv/music.
  return path_text(cwd / p);
}

namespace {

// A folder's canonical text + U+0000 + name.
std::string key_in(std::string_view canon, std::string_view name) {
  // A path cannot hold a NUL, so two different pairs cannot run together into one key.
  std::string key(canon);
  key.push_back('\0');
  key.append(name);
  return key;
}

}  // namespace

std::string index_key(std::string_view folder, std::string_view name) { return key_in(canonical_folder_text(folder), name); }

std::string cut_stem(std::string_view base, std::size_t max_bytes) {
  if (base.size() <= max_bytes) return std::string(base);
  return std::string(trim_end_unicode(utf8_prefix(base, max_bytes)));
}

std::optional<fs::path> DownloadIndex::default_file() {
  auto dir = app_data_dir();
  if (!dir) return std::nullopt;
  return *dir / "download-index.json";
}

std::shared_ptr<DownloadIndex> DownloadIndex::load(std::optional<fs::path> file) {
  // The private constructor rules out make_shared; the object must be owned by a shared_ptr
  // because the reserve calls use shared_from_this.
  auto index = std::shared_ptr<DownloadIndex>(new DownloadIndex(file));
  if (!file) return index;
  auto text = read_file(*file);
  if (!text || !is_valid_utf8(text.value())) return index;
  auto parsed = parse_json(text.value());
  if (!parsed || !parsed->is_object()) return index;
  std::unordered_map<std::string, std::string> entries;
  for (auto it = parsed->begin(); it != parsed->end(); ++it) {
    if (!it.value().is_string()) return index;  // one bad member: start empty
    std::string name = it.value().get<std::string>();
    if (!is_plain_file_name(name)) continue;  // never points outside its folder
    entries.emplace(it.key(), std::move(name));
  }
  index->entries_ = std::move(entries);
  return index;
}

DownloadIndex::Lookup DownloadIndex::lookup(std::string_view folder, std::string_view video_id) {
  return lookup(folder, canonical_folder_text(folder), video_id);
}

DownloadIndex::Lookup DownloadIndex::lookup(std::string_view folder, std::string_view canon, std::string_view video_id) {
  const std::string key = key_in(canon, video_id);
  auto it = entries_.find(key);
  if (it == entries_.end()) return {};
  // Built from the folder as the caller wrote it, so the returned path keeps that spelling, while
  // the key uses the canonical text.
  fs::path candidate = fs::path(std::string(folder)) / it->second;
  if (status_readable(candidate)) return {path_text(candidate), false};
  entries_.erase(it);
  return {std::nullopt, true};
}

void DownloadIndex::record(std::string_view folder, std::string_view video_id, std::string_view file_name) {
  entries_[index_key(folder, video_id)] = std::string(file_name);
}

void DownloadIndex::save() {
  // Held through the write, so two saves cannot use the temporary file at once.
  std::lock_guard lk(m_);
  if (!file_) return;
  std::string text;
  try {
    ojson obj = ojson::object();
    for (const auto& [k, v] : entries_) obj[k] = v;
    // The strict handler throws on invalid UTF-8, so one bad name stops the whole save and the
    // file on disk stays as it was.
    text = obj.dump(2, ' ', false, ojson::error_handler_t::strict);
  } catch (const std::exception& e) {
    log_line(log_prefix::download_index, std::string("serialize failed: ") + e.what());
    return;
  }
  std::error_code ec;
  fs::create_directories(file_->parent_path(), ec);
  fs::path temp = *file_;
  temp.replace_extension("json.tmp");
  auto written = write_file_atomic(*file_, temp, text);
  if (!written) log_line(log_prefix::download_index, "save failed: " + written.error().message());
}

FileNameReservation DownloadIndex::reserve_file_name(std::string_view folder, std::string_view base,
                                                     std::string_view extension) {
  return reserve_file_name(folder, canonical_folder_text(folder), base, extension);
}

FileNameReservation DownloadIndex::reserve_file_name(std::string_view folder, std::string_view canon,
                                                     std::string_view base, std::string_view extension) {
  // Checking and claiming happen under one lock, so two callers cannot get the same name.
  std::lock_guard lk(m_);
  const fs::path dir{std::string(folder)};
  for (std::size_t n = 1;; ++n) {
    const std::string suffix = n == 1 ? std::string() : " (" + std::to_string(n) + ")";
    // The suffix comes out of the 250 bytes: for n = 2, " (2)" takes 4 and leaves 246 for the
    // base. Cutting the base first keeps the number whole.
    const std::size_t room = suffix.size() >= 250 ? 0 : 250 - suffix.size();
    std::string stem = cut_stem(base, room) + suffix;
    std::string file_name = stem + "." + std::string(extension);
    std::string key = key_in(canon, file_name);
    if (status_readable(dir / file_name)) continue;  // a file of that name is there
    if (reserved_.count(key) != 0) continue;
    reserved_.insert(key);
    return FileNameReservation(std::move(key), std::move(stem), shared_from_this());
  }
}

std::optional<FileNameReservation> DownloadIndex::reserve_exact_name(std::string_view folder, std::string_view stem,
                                                                    std::string_view extension) {
  std::lock_guard lk(m_);
  std::string key = index_key(folder, std::string(stem) + "." + std::string(extension));
  // The disk is not checked here, so a file already of that name does not stop the claim; only a
  // key still reserved does.
  if (!reserved_.insert(key).second) return std::nullopt;
  return FileNameReservation(std::move(key), std::string(stem), shared_from_this());
}

void DownloadIndex::release_key(const std::string& key) {
  std::lock_guard lk(m_);
  reserved_.erase(key);
}

std::size_t DownloadIndex::size() {
  std::lock_guard lk(m_);
  return entries_.size();
}

bool DownloadIndex::is_reserved(const std::string& key) {
  std::lock_guard lk(m_);
  return reserved_.count(key) != 0;
}

}  // namespace lk
