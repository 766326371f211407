/*
 * Reads a playlist reference from JSON, turns it into a folder name and a file stem, and writes
 * the ".m3u8" list of such a folder. Both JSON readers share the same checks; the stored form adds
 * two flags. The names follow from the place alone, so the same place gives the same names again.
 * The list is built from what the directory holds at that moment, not from any record of
 * downloads, and its numbered order relies on the prefix that numbered_stem puts before a name.
 */
#include "downloads/playlist_folder.hpp"

#include <algorithm>
#include <array>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "core/file_io.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"
#include "discovery/link_rules.hpp"

namespace lk {
namespace fs = std::filesystem;
namespace {

// The range check comes before the cast, so narrowing to 32 bits loses nothing; 0 and 100001 both
// give nothing.
std::optional<std::uint32_t> whole_number(const json& v) {
  auto n = json_u64_value(v);
  if (!n || *n < 1 || *n > kMaxPlaylistCount) return std::nullopt;
  return static_cast<std::uint32_t>(*n);
}

// Keeps a name to one path component, so joining it to a folder leads neither back to that folder,
// nor to its parent, nor deeper.
bool plain_folder_name(std::string_view s) { return !s.empty() && s != "." && s != ".." && s.find('/') == std::string_view::npos; }

std::size_t digits(std::uint32_t n) { return std::to_string(n).size(); }

constexpr std::array<std::string_view, 13> kMediaExtensions = {
    ".mp3", ".m4a", ".opus", ".ogg", ".oga", ".flac", ".wav", ".aac", ".mp4", ".webm", ".mkv", ".mov", ".m4v"};

// The number a "NN - ..." name starts with.
std::optional<std::uint64_t> leading_number(std::string_view name) {
  std::size_t i = 0;
  std::uint64_t n = 0;
  while (i < name.size() && i < 9 && name[i] >= '0' && name[i] <= '9') n = n * 10 + static_cast<unsigned>(name[i++] - '0');
  // Nine digits at most are read, so in "1234567890 - x" the tenth stands where " - " must begin
  // and the name counts as unnumbered.
  if (i == 0 || name.substr(i, 3) != " - ") return std::nullopt;
  return n;
}

std::mutex& playlist_file_mutex() {
  static std::mutex m;
  return m;
}

}  // namespace

// The outer Result carries a refusal, the inner optional an absent playlist. The count is read
// before the index because it is the index's upper bound.
Result<std::optional<PlaylistPlace>> playlist_place_from_json(const json& value) {
  if (value.is_null()) return std::optional<PlaylistPlace>{};
  if (!value.is_object()) return make_error("playlist must be an object");
  PlaylistPlace p;
  const json* title = json_member(value, "title");
  if (title == nullptr || !title->is_string()) return make_error("playlist.title must be text");
  p.title = lossy_utf8(title->get_ref<const std::string&>());
  const json* count = json_member(value, "count");
  auto n = count ? whole_number(*count) : std::nullopt;
  if (!n) return make_error("playlist.count must be a whole number from 1 to " + std::to_string(kMaxPlaylistCount));
  p.count = *n;
  const json* index = json_member(value, "index");
  auto i = index ? whole_number(*index) : std::nullopt;
  if (!i || *i > p.count) return make_error("playlist.index must be a whole number from 1 to playlist.count");
  p.index = *i;
  if (const json* id = json_member(value, "id"); id != nullptr && !id->is_null()) {
    if (!id->is_string()) return make_error("playlist.id must be text");
    p.id = lossy_utf8(id->get_ref<const std::string&>());
  }
  return std::optional<PlaylistPlace>{std::move(p)};
}

std::optional<PlaylistPlace> stored_playlist_place(const ojson& value) {
  // The stored form is another JSON type (it keeps member order), so it goes through text to reach
  // the shared checks.
  const json parsed = json::parse(value.dump());
  auto read = playlist_place_from_json(parsed);
  if (!read || !*read) return std::nullopt;
  PlaylistPlace place = std::move(*read).value();
  place.open_ended = json_bool(parsed, "openEnded", false);
  place.numbered = json_bool(parsed, "numbered", true);
  return place;
}

ojson to_json(const PlaylistPlace& place) {
  ojson o = ojson::object();
  o["title"] = place.title;
  o["index"] = place.index;
  o["count"] = place.count;
  if (place.id) o["id"] = *place.id;
  if (place.open_ended) o["openEnded"] = true;
  if (!place.numbered) o["numbered"] = false;
  return o;
}

std::string playlist_folder_name(const PlaylistPlace& place) {
  std::string name = clean_title(place.title);
  if (plain_folder_name(name)) return name;
  name = clean_title("Playlist " + place.id.value_or(""));
  return plain_folder_name(name) ? name : std::string("Playlist");
}

std::string numbered_stem(const PlaylistPlace& place, std::string_view stem) {
  if (!place.numbered) return std::string(stem);
  std::string number = std::to_string(place.index);
  const std::size_t width = place.open_ended ? std::size_t{3} : digits(place.count);
  // Index 7 of 120 gives "007"; an open-ended 1000 is already wider than three digits, and the
  // comparison keeps the unsigned subtraction from wrapping.
  number.insert(0, width > number.size() ? width - number.size() : 0, '0');
  const std::string prefix = number + " - ";
  return prefix + std::string(trim_end_unicode(utf8_prefix(stem, MAX_TITLE_BYTES - prefix.size())));
}

Result<void> write_playlist_file(const fs::path& folder, const std::string& name, bool newest_first) {
  // Held from the scan to the rename, so two rewrites of one folder cannot share the temporary
  // file or put an older scan in place last.
  std::lock_guard lk(playlist_file_mutex());
  std::vector<std::string> files;
  std::unordered_map<std::string, fs::file_time_type> times;
  std::error_code ec;
  // A failed step ends the loop with `ec` set, which is checked afterwards; errors about a single
  // entry go to `type_ec` and do not end the scan.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    if (!it->is_regular_file(type_ec)) continue;
    const std::string file = it->path().filename().native();
    const std::string ext = ascii_lower(it->path().extension().native());
    if (!is_valid_utf8(file) || file.find_first_of("\r\n") != std::string::npos ||
        std::find(kMediaExtensions.begin(), kMediaExtensions.end(), ext) == kMediaExtensions.end()) continue;
    files.push_back(file);
    // Times are read once, so the sort compares fixed values even while files change; a time that
    // cannot be read is the smallest one and sorts last.
    if (newest_first) times[file] = it->last_write_time(type_ec);
  }
  if (ec) return make_error("Could not read " + folder.string() + ": " + ec.message());
  if (newest_first) {
    std::sort(files.begin(), files.end(), [&](const std::string& a, const std::string& b) {
      return times[a] != times[b] ? times[a] > times[b] : a < b;
    });
  } else {
    std::sort(files.begin(), files.end(), [](const std::string& a, const std::string& b) {
      const auto na = leading_number(a), nb = leading_number(b);
      // Numbers compare by value, so "2 - b" precedes "10 - a"; equal numbers fall back to the
      // name.
      if (na.has_value() != nb.has_value()) return na.has_value();
      if (na && *na != *nb) return *na < *nb;
      return a < b;
    });
  }
  std::string text = "#EXTM3U\n";
  // A line that begins with "#" is a comment to a player: such a name goes as "./#...".
  for (const auto& f : files) text += (f.front() == '#' ? "./" : "") + f + "\n";
  return write_file_atomic(folder / (name + ".m3u8"), folder / ("." + name + ".m3u8.tmp"), text);
}

}  // namespace lk
