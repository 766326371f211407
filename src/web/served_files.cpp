#include "web/served_files.hpp"

#include <algorithm>
#include <charconv>

#include "core/percent_encoding.hpp"
#include "core/text.hpp"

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
