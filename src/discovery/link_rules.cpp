/*
 * Recognises video and channel links and cleans video titles by working on the text alone. Both
 * link functions first isolate the host and compare it with the known list, then read the query or
 * path of the same link. Title cleaning runs in a fixed order: characters are tidied, bracketed
 * groups removed, trailing parts dropped, and the length capped. Each stage relies on the one
 * before, because the " - " that the character pass writes is what the later split looks for. The
 * only state kept between calls is the compiled patterns.
 */
#include "discovery/link_rules.hpp"

#include <vector>

#include "core/regex.hpp"
#include "core/utf8.hpp"

namespace lk {

// The id is appended without escaping. An id from extract_video_id is fine here, since it holds
// only letters, digits, "-" and "_".
std::string watch_url(std::string_view video_id) {
  std::string url = "https://";
  url += YOUTUBE_WEB_HOST;
  url += "/watch?v=";
  url += video_id;
  return url;
}

// ---------------------------------------------------------------------------
// Links

namespace {

bool is_id_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// Returns an empty string when no id character stands at pos, which callers treat as "try the next
// form". The length of an id is not checked. pos may equal text.size() but not exceed it.
std::string id_at(std::string_view text, std::size_t pos) {
  std::size_t end = pos;
  while (end < text.size() && is_id_char(text[end])) ++end;
  return std::string(text.substr(pos, end - pos));
}

std::string_view host_of(std::string_view link) {
  std::string_view rest = link;
  if (auto scheme = rest.find("://"); scheme != std::string_view::npos) rest = rest.substr(scheme + 3);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
  return authority.substr(0, authority.find(':'));
}

bool is_video_site_host(std::string_view host) {
  std::string lower(host);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  // The whole host has to match, so "notyoutube.com" or "youtube.com.example" fails.
  for (auto h : VIDEO_SITE_HOSTS) {
    if (lower == h) return true;
  }
  return false;
}

// Position just behind the first "v=" that starts a query or fragment
// parameter, or npos.
std::size_t v_parameter(std::string_view link) {
  // In "dev=x&v=abc" the hit at 2 follows "e" and is passed over; the one at 6 follows "&", so 8
  // is returned.
  for (std::size_t pos = link.find("v="); pos != std::string_view::npos; pos = link.find("v=", pos + 1)) {
    if (pos > 0 && (link[pos - 1] == '?' || link[pos - 1] == '&' || link[pos - 1] == '#')) return pos + 2;
  }
  return std::string_view::npos;
}

}  // namespace

std::optional<std::string> extract_video_id(std::string_view link) {
  if (!is_video_site_host(host_of(link))) return std::nullopt;

  if (auto pos = v_parameter(link); pos != std::string_view::npos) {
    if (auto id = id_at(link, pos); !id.empty()) return id;
  }
  static constexpr std::string_view kPathMarkers[] = {"youtu.be/", "/shorts/", "/live/", "/embed/"};
  for (auto marker : kPathMarkers) {
    auto pos = link.find(marker);
    if (pos == std::string_view::npos) continue;
    if (auto id = id_at(link, pos + marker.size()); !id.empty()) return id;
  }
  return std::nullopt;
}

namespace {

std::string ascii_lowered(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The path of a link (after the authority, before "?" and "#").
std::string_view path_of(std::string_view link) {
  std::string_view rest = link;
  if (auto scheme = rest.find("://"); scheme != std::string_view::npos) rest = rest.substr(scheme + 3);
  const auto slash = rest.find_first_of("/?#");
  // Where "?" or "#" comes before any slash there is no path, and a slash inside the query must
  // not pass for one.
  if (slash == std::string_view::npos || rest[slash] != '/') return {};
  rest = rest.substr(slash);
  return rest.substr(0, rest.find_first_of("?#"));
}

// A channel's name or id: letters, digits and ".-_" (an "@handle" may also
// hold "·" and letters of any script, passed percent-encoded or not).
bool channel_name_char(char c) {
  // Bytes from 0x80 up are parts of UTF-8 sequences, so letters of other scripts pass without
  // being decoded.
  return is_id_char(c) || c == '.' || c == '%' || static_cast<unsigned char>(c) >= 0x80;
}

}  // namespace

std::optional<ChannelLink> channel_link(std::string_view link) {
  const std::string host = ascii_lowered(host_of(link));
  if (!is_video_site_host(host) || host == "youtu.be") return std::nullopt;
  // Even a "v=" with an empty value rules the link out.
  if (v_parameter(link) != std::string_view::npos || link.find("list=") != std::string_view::npos) return std::nullopt;
  std::string_view path = path_of(link);
  if (path.size() < 2) return std::nullopt;
  path.remove_prefix(1);
  const auto first_end = path.find('/');
  const std::string_view first = path.substr(0, first_end);
  std::string_view rest = first_end == std::string_view::npos ? std::string_view{} : path.substr(first_end + 1);
  std::string prefix;  // "" for "@name"
  std::string_view name;
  if (first.size() > 1 && first.front() == '@') {
    name = first.substr(1);
  } else if (first == "channel" || first == "c" || first == "user") {
    prefix = std::string(first);
    const auto end = rest.find('/');
    // For "/channel/UCx/videos", rest starts as "UCx/videos", name becomes "UCx" and rest becomes
    // "videos", the same shape the "@name" branch leaves behind.
    name = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
  } else {
    return std::nullopt;
  }
  if (name.empty() || name.size() > 200) return std::nullopt;
  for (char c : name) {
    if (!channel_name_char(c)) return std::nullopt;
  }
  // Not a name: dots (".." would lead elsewhere) or escapes alone.
  if (name.find_first_not_of(".%") == std::string_view::npos) return std::nullopt;
  // What may follow: one tab name, or nothing.
  while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  // One more segment, as in "/@name/a/b", makes the link something other than a channel page.
  if (rest.find('/') != std::string_view::npos) return std::nullopt;
  for (char c : rest) {
    if (!is_id_char(c)) return std::nullopt;
  }
  ChannelLink out;
  const std::string written = prefix.empty() ? "@" + std::string(name) : prefix + "/" + std::string(name);
  // "/@Foo/featured" gives the key "@foo" and a URL ending in "/@Foo/videos". Only ASCII letters
  // are lowered, so names in other scripts keep their case in the key.
  out.key = prefix == "channel" ? written : ascii_lowered(written);
  out.videos_url = "https://" + std::string(YOUTUBE_WEB_HOST) + "/" + written + "/videos";
  return out;
}

// ---------------------------------------------------------------------------
// Titles

namespace {

// Promotional words, words that mark a distinct version of a song, and one
// bracketed group. Built on first use, once per process; a function-local
// static makes a second thread arriving meanwhile wait for the first.
const Regex& junk_pattern() {
  // The short marks need word boundaries, or "hd" and "mv" would match inside ordinary words.
  static const Regex re(
      R"((?i)official\s*(music\s*)?(video|audio)|lyrics?(\s*video)?|visuali[sz]er|\bhd\b|\b4k\b|\bhq\b|\bmv\b|videoclip|full\s*(album|video))");
  return re;
}

const Regex& keep_pattern() {
  static const Regex re(
      R"((?i)\bfeat\b|\bft\b|remix|\bmix\b|\bedit\b|\blive\b|version|acoustic|instrumental|remaster|cover|bootleg|mashup|\bvip\b|\bdub\b)");
  return re;
}

const Regex& group_pattern() {
  // The content may hold no bracket, so in nested brackets only the innermost pair matches. The
  // opening and closing kinds need not agree.
  static const Regex re(R"([\(\[][^()\[\]]*[\)\]])");
  return re;
}

const Regex& alphanumeric_pattern() {
  static const Regex re(R"([\p{Alphabetic}\p{N}])");
  return re;
}

// What the character pass does with a character: copy it, remove it without a gap, start a new
// segment, or put a space in its place.
enum class CharClass { Keep, Drop, Break, Space };

CharClass classify(char32_t c) {
  switch (c) {
    case 0x0000:
      return CharClass::Drop;
    case U'|': case U'~': case 0x00AB: case 0x00B7: case 0x00BB: case 0x2013: case 0x2014: case 0x2022:
    case 0x2039: case 0x203A: case 0x25AA: case 0x25BA: case 0x25CF: case 0xFF5C:
      return CharClass::Break;
    // '%' and '$' would be read as template fields or variables by yt-dlp,
    // '/' as a folder.
    case 0x200D: case U'%': case U'$': case U'/': case U':':
      return CharClass::Space;
    default:
      break;
  }
  // Besides symbols and emoji, these ranges take in variation selectors and control characters, so
  // a tab or newline also becomes a space.
  if ((c >= 0x2B00 && c <= 0x2BFF) || (c >= 0x1F000 && c <= 0x1FAFF) || (c >= 0x2600 && c <= 0x27BF) ||
      (c >= 0x2190 && c <= 0x21FF) || (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0x0001 && c <= 0x001F) ||
      (c >= 0x007F && c <= 0x009F)) {
    return CharClass::Space;
  }
  return CharClass::Keep;
}

// Words of `text` (split at runs of Unicode white space) joined by one space.
std::string collapse_whitespace(std::string_view text) {
  std::string out;
  std::size_t pos = 0;
  bool pending_space = false;
  while (pos < text.size()) {
    const std::size_t start = pos;
    const char32_t cp = next_code_point(text, pos);
    if (is_unicode_space(cp)) {
      // A space is only noted here and written before the next visible character, so none appears
      // at either end.
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) {
      out.push_back(' ');
      pending_space = false;
    }
    out.append(text.substr(start, pos - start));
  }
  return out;
}

// The character pass: separators become segment breaks, symbols and emoji
// spaces; segments are tidied and joined with " - ".
std::string tidy_characters(std::string_view title) {
  // Starts with one segment so that back() is valid before any separator is met.
  std::vector<std::string> segments(1);
  std::size_t pos = 0;
  while (pos < title.size()) {
    const std::size_t start = pos;
    const char32_t cp = next_code_point(title, pos);
    switch (classify(cp)) {
      case CharClass::Drop:
        break;
      case CharClass::Break:
        segments.emplace_back();
        break;
      case CharClass::Space:
        segments.back().push_back(' ');
        break;
      case CharClass::Keep:
        segments.back().append(title.substr(start, pos - start));
        break;
    }
  }
  std::string joined;
  for (const auto& seg : segments) {
    std::string tidy = collapse_whitespace(seg);
    // Empty segments add no separator: "| A || B" becomes "A - B".
    if (tidy.empty()) continue;
    if (!joined.empty()) joined += " - ";
    joined += tidy;
  }
  return std::string(trim_unicode(joined));
}

// Used when the character pass leaves nothing: only symbols and emoji go,
// separators stay, so a title of separators alone still names something.
std::string tidy_characters_keeping_separators(std::string_view title) {
  std::string out;
  std::size_t pos = 0;
  while (pos < title.size()) {
    const std::size_t start = pos;
    const char32_t cp = next_code_point(title, pos);
    const CharClass cls = classify(cp);
    if (cls == CharClass::Space || cls == CharClass::Drop) {
      out.push_back(' ');
    } else {
      out.append(title.substr(start, pos - start));
    }
  }
  return collapse_whitespace(out);
}

// Yields one part more than there are separators, so empty text gives one empty part. The parts
// are views into `text`, which must outlive them. `sep` must not be empty, or the loop would never
// advance.
std::vector<std::string_view> split_parts(std::string_view text, std::string_view sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    auto pos = text.find(sep, start);
    if (pos == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, pos - start));
    start = pos + sep.size();
  }
}

// A version word wins over any promotional one. Otherwise the promotional words are deleted and no
// letter or digit may remain: "Official Video HD" qualifies, while "Lyrics by Anna" leaves "by
// Anna" and stays.
bool is_promotional_part(std::string_view part) {
  if (part.empty()) return false;
  if (keep_pattern().matches_anywhere(part)) return false;
  if (!junk_pattern().matches_anywhere(part)) return false;
  std::string rest = junk_pattern().replace_all(part, [](std::string_view) { return std::string(); });
  return !alphanumeric_pattern().matches_anywhere(rest);
}

}  // namespace

std::string clean_title(std::string_view raw_title) {
  const std::string title = lossy_utf8(raw_title);

  std::string s = tidy_characters(title);
  // A title such as "|||" is all breaks and comes out empty, so this second pass returns it as
  // "|||".
  if (s.empty()) s = tidy_characters_keeping_separators(title);

  // Bracketed groups that hold promotional words and no version marker go.
  const std::string g = group_pattern().replace_all(s, [](std::string_view group) {
    std::string_view inner = group.substr(1, group.size() - 2);
    if (junk_pattern().matches_anywhere(inner) && !keep_pattern().matches_anywhere(inner)) return std::string();
    return std::string(group);
  });

  // Trailing " - " parts that are nothing but promotional words go too.
  const auto parts = split_parts(g, " - ");
  // Counts back from the end and stops at the first part worth keeping. "Song - Official Video -
  // HD" shrinks to "Song", while "Song - Lyrics - Part 2" is left alone.
  std::size_t n = parts.size();
  while (n > 0 && is_promotional_part(trim_unicode(parts[n - 1]))) --n;

  std::string joined;
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0) joined += " - ";
    joined.append(parts[i]);
  }
  std::string result(trim_unicode(joined));
  // A title that is nothing but "Official Video" loses every part, so the tidied text is used
  // rather than an empty name.
  if (result.empty()) result = std::string(trim_unicode(s));

  // The cut can fall just behind a word and leave a space at the end. Trimming only shortens the
  // text, so the limit still holds.
  if (result.size() > MAX_TITLE_BYTES) result = std::string(trim_end_unicode(utf8_prefix(result, MAX_TITLE_BYTES)));
  return result;
}

}  // namespace lk
