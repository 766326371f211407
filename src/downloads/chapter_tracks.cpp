#include "downloads/chapter_tracks.hpp"

#include <stdio.h>

#include <cerrno>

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

  std::optional<fs::path> ffmpeg = job.ffmpeg;
  if (job.tag && !ffmpeg) ffmpeg = find_in_path("ffmpeg");
  if (job.tag && !ffmpeg) co_return make_error("ffmpeg is needed to tag the chapters");
  // The album: the one the whole file was tagged with, else the video's title.
  std::string album = text_member(*info, "meta_album")
                          .value_or(text_member(*info, "album").value_or(text_member(*info, "title").value_or(job.folder_name)));

  for (int n = 1; n <= total; ++n) {
    const json& chapter = (*chapters)[static_cast<std::size_t>(n - 1)];
    std::string title = (chapter.is_object() ? text_member(chapter, "title") : std::nullopt)
                            .value_or("Chapter " + std::to_string(n));
    const std::string name = chapter_file_name(n, total, title, job.ext);
    fs::path ready = part(n);
    if (job.tag) {
      // A copy of the part with the chapter's own tags; the rest (artist,
      // year, cover) stays as the whole file had it.
      const fs::path tagged = work / (job.stem + ".chapter-tagged." + job.ext);
      std::vector<std::string> args = {"-nostdin", "-y", "-loglevel", "error", "-i", "file:" + path_text(ready),
                                       "-map", "0", "-dn", "-ignore_unknown", "-c", "copy", "-map_metadata", "0"};
      const std::string track = std::to_string(n) + "/" + std::to_string(total);
      for (const std::string scope : {"-metadata", job.ext == "opus" ? "-metadata:s:a:0" : ""}) {
        if (scope.empty()) continue;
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
