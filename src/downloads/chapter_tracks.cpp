#include "downloads/chapter_tracks.hpp"

#include <stdio.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "core/file_io.hpp"
#include "core/json_util.hpp"
#include "core/paths.hpp"
#include "core/process.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"
#include "discovery/link_rules.hpp"
#include "ytdlp/download_command.hpp"
#include "ytdlp/track_tags.hpp"

namespace lk {
namespace fs = std::filesystem;
namespace {

// The last line of what yt-dlp wrote (it appends), as a JSON object.
std::optional<json> last_record(const std::string& text) {
  std::size_t end = text.size();
  while (end > 0) {
    while (end > 0 && (text[end - 1] == '\n' || text[end - 1] == '\r')) --end;
    const std::size_t start = text.rfind('\n', end == 0 ? 0 : end - 1);
    const std::size_t from = start == std::string::npos ? 0 : start + 1;
    if (end > from) {
      auto doc = parse_json(text.substr(from, end - from));
      if (doc && doc->is_object()) return doc;
      return std::nullopt;
    }
    if (start == std::string::npos) break;
    end = from;
  }
  return std::nullopt;
}

std::optional<std::string> text_member(const json& o, std::string_view key) {
  const json* v = json_member(o, key);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return tag_text(v->get_ref<const std::string&>());
}

// Moves `from` to `dir`/`name`, never over a file already there: the name
// gets " (2)", " (3)", ... before its extension while it is taken.
Result<fs::path> move_without_overwriting(const fs::path& from, const fs::path& dir, const std::string& name) {
  const fs::path base(name);
  const std::string stem = base.stem().native();
  const std::string ext = base.extension().native();
  for (int i = 1; i <= 1000; ++i) {
    const fs::path to = dir / (i == 1 ? name : stem + " (" + std::to_string(i) + ")" + ext);
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return to;
    if (errno != EEXIST) return make_error("Could not move " + path_text(from) + " to " + path_text(to) + ": " + os_error_text(errno));
  }
  return make_error("Too many files named " + name + " in " + path_text(dir));
}

void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

std::uint32_t le32(std::string_view b, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}

// The cover of an Ogg Opus file as it is stored there: the base64 value of
// its METADATA_BLOCK_PICTURE comment (a FLAC picture block), read from the
// second packet of the first stream (OpusTags). Nothing for a file without
// one, or one this reader does not follow.
std::optional<std::string> opus_picture_block(const fs::path& file) {
  constexpr std::size_t kMaxTags = 64u << 20;
  std::FILE* f = std::fopen(file.c_str(), "rb");
  if (f == nullptr) return std::nullopt;
  std::string packet;  // the packet being put together
  int packets = 0;
  std::optional<std::uint32_t> serial;
  std::string tags;
  unsigned char header[27];
  while (tags.empty() && std::fread(header, 1, sizeof header, f) == sizeof header) {
    if (std::memcmp(header, "OggS", 4) != 0) break;
    const std::uint32_t page_serial = le32(std::string_view(reinterpret_cast<const char*>(header), sizeof header), 14);
    unsigned char lacing[255];
    const std::size_t segments = header[26];
    if (std::fread(lacing, 1, segments, f) != segments) break;
    std::size_t body = 0;
    for (std::size_t i = 0; i < segments; ++i) body += lacing[i];
    std::string data(body, '\0');
    if (body > 0 && std::fread(data.data(), 1, body, f) != body) break;
    if (!serial) serial = page_serial;
    if (page_serial != *serial) continue;  // another stream's page
    std::size_t at = 0;
    for (std::size_t i = 0; i < segments && tags.empty(); ++i) {
      packet.append(data, at, lacing[i]);
      at += lacing[i];
      if (packet.size() > kMaxTags) break;
      if (lacing[i] == 255) continue;  // the packet goes on
      if (++packets == 2) tags = std::move(packet);
      packet.clear();
    }
    if (packet.size() > kMaxTags) break;
  }
  std::fclose(f);
  // "OpusTags", the vendor, the number of comments, then each as
  // length + "KEY=value".
  if (tags.size() < 16 || tags.compare(0, 8, "OpusTags") != 0) return std::nullopt;
  std::size_t at = 8;
  const std::size_t vendor = le32(tags, at);
  if (vendor > tags.size() - 16) return std::nullopt;
  at += 4 + vendor;
  std::uint32_t count = le32(tags, at);
  at += 4;
  constexpr std::string_view kKey = "METADATA_BLOCK_PICTURE=";
  for (; count > 0 && at + 4 <= tags.size(); --count) {
    const std::size_t len = le32(tags, at);
    at += 4;
    if (len > tags.size() - at) break;
    const std::string_view comment = std::string_view(tags).substr(at, len);
    at += len;
    if (comment.size() > kKey.size() && ascii_lower(comment.substr(0, kKey.size())) == ascii_lower(kKey)) {
      return std::string(comment.substr(kKey.size()));
    }
  }
  return std::nullopt;
}

// An ffmpeg metadata file with one value, escaped as that format wants.
std::string ffmetadata_text(std::string_view key, std::string_view value) {
  std::string out = ";FFMETADATA1\n";
  out += key;
  out += '=';
  for (const char c : value) {
    if (c == '=' || c == ';' || c == '#' || c == '\\' || c == '\n') out += '\\';
    out += c;
  }
  out += '\n';
  return out;
}

}  // namespace

std::string chapter_folder_name(const std::string& title, const std::string& fallback) {
  std::string cleaned = clean_title(title);
  if (cleaned.empty() || cleaned == "." || cleaned == ".." || cleaned.find('/') != std::string::npos) return fallback;
  return cleaned;
}

std::string chapter_file_name(int n, int total, const std::string& title, const std::string& ext) {
  std::string number = std::to_string(n);
  const std::size_t width = std::max<std::size_t>(2, std::to_string(total).size());
  if (number.size() < width) number.insert(0, width - number.size(), '0');
  const std::string prefix = number + " - ";
  std::string cleaned = clean_title(title);
  if (cleaned.empty() || cleaned == "." || cleaned == "..") cleaned = "Chapter " + std::to_string(n);
  return prefix + std::string(trim_end_unicode(utf8_prefix(cleaned, MAX_TITLE_BYTES - prefix.size()))) + "." + ext;
}

boost::asio::awaitable<Result<std::optional<ChapterTracks>>> make_chapter_tracks(ChapterJob job) {
  const fs::path work = job.output_folder / YTDLP_WORK_FOLDER;
  const fs::path info_file = work / chapter_info_file(job.stem);
  auto text = read_file(info_file);
  remove_quietly(info_file);
  std::optional<json> info = text ? last_record(text.value()) : std::nullopt;
  const json* chapters = info ? json_member(*info, "chapters") : nullptr;
  auto part = [&](int n) { return work / chapter_part_file(job.stem, n, job.ext); };
  if (chapters == nullptr || !chapters->is_array() || chapters->empty()) {
    for (int n = 1; fs::exists(fs::symlink_status(part(n))); ++n) remove_quietly(part(n));
    co_return std::optional<ChapterTracks>{};
  }
  const int total = static_cast<int>(chapters->size());
  for (int n = 1; n <= total; ++n) {
    if (!fs::is_regular_file(fs::symlink_status(part(n)))) {
      co_return make_error("yt-dlp left no part for chapter " + std::to_string(n));
    }
  }

  // A folder of its own inside the output folder: a link of that name
  // (which could lead anywhere) is never written through.
  ChapterTracks tracks;
  tracks.folder = job.output_folder / job.folder_name;
  std::error_code ec;
  fs::create_directory(tracks.folder, ec);
  if (ec || !fs::is_directory(fs::symlink_status(tracks.folder))) {
    co_return make_error("Could not make the chapters' folder " + path_text(tracks.folder) +
                         (ec ? ": " + ec.message() : std::string(": a file or link of that name is there")));
  }

  // ffmpeg cannot copy an Ogg file's cover into the parts (it reads it as a
  // picture stream it cannot write back), so each opus part is given the
  // whole file's cover, the very picture block, as a comment of its own.
  std::optional<fs::path> picture_file;
  if (job.ext == "opus") {
    if (auto block = opus_picture_block(job.whole_file)) {
      picture_file = work / (job.stem + ".chapter-cover.txt");
      auto written = write_file_atomic(*picture_file, ffmetadata_text("METADATA_BLOCK_PICTURE", *block));
      if (!written) co_return make_error("Could not keep the cover for the chapters: " + written.error().message());
    }
  }
  struct DropPicture {
    std::optional<fs::path>& file;
    ~DropPicture() {
      if (file) remove_quietly(*file);
    }
  } drop_picture{picture_file};

  std::optional<fs::path> ffmpeg = job.ffmpeg;
  const bool rewrite = job.tag || picture_file.has_value();
  if (rewrite && !ffmpeg) ffmpeg = find_in_path("ffmpeg");
  if (rewrite && !ffmpeg) co_return make_error("ffmpeg is needed to tag the chapters");
  // The album: the one the whole file was tagged with, else the video's title.
  std::string album = text_member(*info, "meta_album")
                          .value_or(text_member(*info, "album").value_or(text_member(*info, "title").value_or(job.folder_name)));

  for (int n = 1; n <= total; ++n) {
    const json& chapter = (*chapters)[static_cast<std::size_t>(n - 1)];
    std::string title = (chapter.is_object() ? text_member(chapter, "title") : std::nullopt)
                            .value_or("Chapter " + std::to_string(n));
    const std::string name = chapter_file_name(n, total, title, job.ext);
    fs::path ready = part(n);
    if (rewrite) {
      // A copy of the part with the chapter's own tags (and an opus part's
      // cover); the rest (artist, year, an mp3 or m4a cover) stays as the
      // whole file had it.
      const fs::path tagged = work / (job.stem + ".chapter-tagged." + job.ext);
      std::vector<std::string> args = {"-nostdin", "-y", "-loglevel", "error", "-i", "file:" + path_text(ready)};
      if (picture_file) args.insert(args.end(), {"-f", "ffmetadata", "-i", "file:" + path_text(*picture_file)});
      args.insert(args.end(), {"-map", "0", "-dn", "-ignore_unknown", "-c", "copy", "-map_metadata", "0"});
      if (picture_file) {
        // The part's own stream tags, and the cover merged into them.
        args.insert(args.end(), {"-map_metadata:s:a:0", "0:s:a:0", "-map_metadata:s:a:0", "1"});
      }
      const std::string track = std::to_string(n) + "/" + std::to_string(total);
      for (const std::string scope : {"-metadata", job.ext == "opus" ? "-metadata:s:a:0" : ""}) {
        if (scope.empty() || !job.tag) continue;
        args.insert(args.end(), {scope, "title=" + title, scope, "album=" + album, scope, "track=" + track});
      }
      if (job.ext == "mp3") args.insert(args.end(), {"-id3v2_version", "3"});
      args.push_back("file:" + path_text(tagged));
      auto running = run_process(*ffmpeg, std::move(args));
      auto ran = co_await std::move(running);
      if (!ran || !ran->success()) {
        remove_quietly(tagged);
        co_return make_error("Could not tag chapter " + std::to_string(n) + ": " +
                             (ran ? std::string(trim_ascii(ran->err)) : ran.error().message()));
      }
      remove_quietly(ready);
      ready = tagged;
    }
    auto moved = move_without_overwriting(ready, tracks.folder, name);
    if (!moved) co_return moved.error();
    tracks.files.push_back(moved->filename().native());
  }
  remove_quietly(job.whole_file);
  co_return std::optional<ChapterTracks>{std::move(tracks)};
}

}  // namespace lk
