#include "web/served_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <vector>

#include "core/percent_encoding.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"

namespace lk {

namespace {

std::optional<std::uint64_t> parse_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace

RangeRequest parse_range(std::string_view header, std::uint64_t size) {
  header = trim_ascii(header);
  constexpr std::string_view unit = "bytes=";
  if (header.substr(0, unit.size()) != unit) return WholeFile{};
  const std::string_view range_text = trim_ascii(header.substr(unit.size()));
  if (range_text.find(',') != std::string_view::npos) return WholeFile{};
  const auto dash = range_text.find('-');
  if (dash == std::string_view::npos) return WholeFile{};
  const std::string_view a = trim_ascii(range_text.substr(0, dash));
  const std::string_view b = trim_ascii(range_text.substr(dash + 1));
  if (a.empty()) {
    // The last N bytes.
    auto n = parse_number(b);
    if (!n) return WholeFile{};
    if (*n == 0 || size == 0) return Unsatisfiable{};
    const std::uint64_t len = std::min(*n, size);
    return ByteRange{size - len, size - 1};
  }
  auto first = parse_number(a);
  if (!first) return WholeFile{};
  std::uint64_t last = size == 0 ? 0 : size - 1;
  if (!b.empty()) {
    auto l = parse_number(b);
    if (!l || *l < *first) return WholeFile{};
    last = std::min(*l, last);
  }
  if (*first >= size) return Unsatisfiable{};
  return ByteRange{*first, last};
}

std::string attachment_disposition(std::string_view name) {
  std::string fallback;
  for (unsigned char c : name) {
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
      fallback.push_back(static_cast<char>(c));
    } else if (c < 0x80 || (c & 0xC0) == 0xC0) {
      fallback.push_back('_');  // one mark per character, not per byte
    }
  }
  if (fallback.empty()) fallback = "download";
  return "attachment; filename=\"" + fallback + "\"; filename*=UTF-8''" + percent_encode(name);
}

}  // namespace lk

namespace lk {
namespace {

namespace fs = std::filesystem;

std::uint32_t crc32_update(std::uint32_t crc, const unsigned char* p, std::size_t n) {
  static const auto table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  crc = ~crc;
  for (std::size_t i = 0; i < n; ++i) crc = table[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

void put16(std::string& out, std::uint32_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>((v >> 8) & 0xFF));
}
void put32(std::string& out, std::uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}
void put64(std::string& out, std::uint64_t v) {
  put32(out, static_cast<std::uint32_t>(v & 0xFFFFFFFFu));
  put32(out, static_cast<std::uint32_t>(v >> 32));
}

bool write_all(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

struct ZipMember {
  std::string name;
  OpenFile file;
  std::uint64_t size = 0;
  std::uint32_t crc = 0;
  std::uint64_t offset = 0;
  std::uint16_t dos_time = 0, dos_date = 0x21;  // 1980-01-01
};

// Sizes and offsets from here on do not fit the classic fields: the field
// says so (all ones) and the value goes in the member's zip64 extra field.
constexpr std::uint64_t kZip32Limit = 0xFFFFFFFFu;
constexpr std::uint32_t kZip64Field = 0xFFFFFFFFu;
constexpr std::size_t kZip32Entries = 0xFFFF;

enum class ZipRecord { Local, Central };

// One member's record: the local header before its data, or its entry in
// the central directory. Both share the fields from "version needed" to the
// name; a stored member's two sizes are the same.
std::string zip_record(const ZipMember& m, ZipRecord kind) {
  const bool big_size = m.size >= kZip32Limit;
  const bool big_offset = kind == ZipRecord::Central && m.offset >= kZip32Limit;
  std::string extra;
  if (big_size || big_offset) {
    // The local header's zip64 field holds both sizes; the central one only
    // the values its fields could not.
    std::string values;
    if (big_size) {
      put64(values, m.size);
      put64(values, m.size);
    }
    if (big_offset) put64(values, m.offset);
    put16(extra, 0x0001);
    put16(extra, static_cast<std::uint32_t>(values.size()));
    extra += values;
  }
  const std::uint32_t version = extra.empty() ? 10 : 45;  // 4.5: zip64
  std::string r;
  if (kind == ZipRecord::Local) {
    put32(r, 0x04034b50);
  } else {
    put32(r, 0x02014b50);
    put16(r, 0x032D);  // made by: Unix, 4.5
  }
  put16(r, version);
  put16(r, 0x0800);  // names in UTF-8
  put16(r, 0);       // stored
  put16(r, m.dos_time);
  put16(r, m.dos_date);
  put32(r, m.crc);
  put32(r, big_size ? kZip64Field : static_cast<std::uint32_t>(m.size));
  put32(r, big_size ? kZip64Field : static_cast<std::uint32_t>(m.size));
  put16(r, static_cast<std::uint32_t>(m.name.size()));
  put16(r, static_cast<std::uint32_t>(extra.size()));
  if (kind == ZipRecord::Central) {
    put16(r, 0);                     // comment
    put16(r, 0);                     // disk
    put16(r, 0);                     // internal attributes
    put32(r, 0100644u << 16);        // a plain file, rw-r--r--
    put32(r, big_offset ? kZip64Field : static_cast<std::uint32_t>(m.offset));
  }
  return r + m.name + extra;
}

// The end of the archive after a central directory of `size` bytes at
// `offset`: past 65,535 members or 4 GiB, the zip64 end record and its
// locator come first and the classic record's fields say "see there".
std::string zip_end(std::size_t count, std::uint64_t size, std::uint64_t offset) {
  std::string end;
  const bool zip64 = count >= kZip32Entries || size >= kZip32Limit || offset >= kZip32Limit;
  if (zip64) {
    const std::uint64_t record_at = offset + size;
    put32(end, 0x06064b50);
    put64(end, 44);  // the rest of this record
    put16(end, 0x032D);
    put16(end, 45);
    put32(end, 0);
    put32(end, 0);
    put64(end, count);
    put64(end, count);
    put64(end, size);
    put64(end, offset);
    put32(end, 0x07064b50);  // the locator
    put32(end, 0);
    put64(end, record_at);
    put32(end, 1);
  }
  put32(end, 0x06054b50);
  put16(end, 0);
  put16(end, 0);
  put16(end, zip64 ? kZip32Entries : static_cast<std::uint32_t>(count));
  put16(end, zip64 ? kZip32Entries : static_cast<std::uint32_t>(count));
  put32(end, zip64 ? kZip64Field : static_cast<std::uint32_t>(size));
  put32(end, zip64 ? kZip64Field : static_cast<std::uint32_t>(offset));
  put16(end, 0);
  return end;
}

}  // namespace

std::optional<OpenFile> zip_of_folder(const fs::path& root, const fs::path& folder) {
  auto inside = folder_inside(root, folder.string());
  if (!inside) return std::nullopt;
  // The names first: a descriptor is held for one file at a time, so a
  // folder of any number of files fits in the process's limit.
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(*inside, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().native();
    if (name.empty() || name.front() == '.' || !is_valid_utf8(name)) continue;
    names.push_back(std::move(name));
  }
  if (ec || names.empty()) return std::nullopt;
  std::sort(names.begin(), names.end());

  // The zip goes into an unnamed file beside the files (the same disk),
  // else in the temporary folder; it vanishes when the answer is sent.
  int fd = ::open(inside->c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) fd = ::open(fs::temp_directory_path(ec).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) return std::nullopt;
  OpenFile zip(fd);
  std::uint64_t at = 0;
  std::vector<char> buf(64 * 1024);
  std::vector<ZipMember> members;
  for (std::string& name : names) {
    // Each file proven inside by its descriptor right before it is read; a
    // link leading out, or anything but a plain file, is left out.
    auto opened = open_file_inside(root, *inside / name);
    if (!opened) continue;
    struct stat st {};
    if (::fstat(opened->get(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    ZipMember& m = members.emplace_back();
    m.name = std::move(name);
    m.size = static_cast<std::uint64_t>(st.st_size);
    m.file = std::move(*opened);
    struct tm t {};
    if (::localtime_r(&st.st_mtime, &t) != nullptr && t.tm_year >= 80) {
      m.dos_time = static_cast<std::uint16_t>((t.tm_hour << 11) | (t.tm_min << 5) | (t.tm_sec / 2));
      m.dos_date = static_cast<std::uint16_t>(((t.tm_year - 80) << 9) | ((t.tm_mon + 1) << 5) | t.tm_mday);
    }
    m.offset = at;
    const std::string header = zip_record(m, ZipRecord::Local);
    if (!write_all(fd, header.data(), header.size())) return std::nullopt;
    std::uint64_t left = m.size;
    std::uint32_t crc = 0;
    while (left > 0) {
      const ssize_t got = ::read(m.file.get(), buf.data(), std::min<std::uint64_t>(left, buf.size()));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return std::nullopt;  // the file shrank under us
      crc = crc32_update(crc, reinterpret_cast<const unsigned char*>(buf.data()), static_cast<std::size_t>(got));
      if (!write_all(fd, buf.data(), static_cast<std::size_t>(got))) return std::nullopt;
      left -= static_cast<std::uint64_t>(got);
    }
    m.crc = crc;
    // The CRC, now known, into the header written before the data.
    std::string crc_bytes;
    put32(crc_bytes, crc);
    if (::pwrite(fd, crc_bytes.data(), 4, static_cast<off_t>(m.offset + 14)) != 4) return std::nullopt;
    at += header.size() + m.size;
    m.file = OpenFile();  // closed: only the record stays
  }
  if (members.empty()) return std::nullopt;
  std::string central;
  for (const ZipMember& m : members) central += zip_record(m, ZipRecord::Central);
  const std::uint64_t central_size = central.size();
  central += zip_end(members.size(), central_size, at);
  if (!write_all(fd, central.data(), central.size())) return std::nullopt;
  if (::lseek(fd, 0, SEEK_SET) != 0) return std::nullopt;
  return zip;
}

std::string with_web_app_links(std::string html) {
  constexpr std::string_view links =
      "<link rel=\"manifest\" href=\"/manifest.webmanifest\" crossorigin=\"use-credentials\" />"
      "<link rel=\"apple-touch-icon\" href=\"/icons/icon-192.png\" />"
      "<meta name=\"theme-color\" content=\"#0c0a09\" />";
  const auto head_end = html.find("</head>");
  if (head_end == std::string::npos) return html;
  html.insert(head_end, links);
  return html;
}

}  // namespace lk
