// How the server hands out a finished download's file: whole or one byte
// range, under its own name.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/confined_dirs.hpp"

namespace lk {

// One satisfiable byte range, both ends included.
struct ByteRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  std::uint64_t length() const { return last - first + 1; }
};
struct WholeFile {};
struct Unsatisfiable {};
using RangeRequest = std::variant<WholeFile, ByteRange, Unsatisfiable>;

// Reads a Range header for a file of `size` bytes. One range "bytes=A-B",
// "bytes=A-" or "bytes=-N" becomes that range (B cut to the end); a range
// starting at or past the end is unsatisfiable; no header, another unit,
// several ranges or a malformed value mean the whole file.
RangeRequest parse_range(std::string_view header, std::uint64_t size);

// Content-Disposition for a download of `name`: an ASCII fallback name and
// the UTF-8 name percent-encoded (RFC 6266 / 5987).
std::string attachment_disposition(std::string_view name);

// A zip (stored, not compressed) of the regular files directly in `folder`
// that lie inside `root` (each proven by its open descriptor, as
// open_file_inside does), by name: an unnamed temporary file, read from its
// start. Past 65,535 files or 4 GiB it is a ZIP64 archive. Nothing when
// the folder is not inside, holds no such file, or a file shrank meanwhile.
std::optional<OpenFile> zip_of_folder(const std::filesystem::path& root, const std::filesystem::path& folder);

// The page's HTML as a server hands it out: its head links the web app
// manifest, fetched with credentials (a browser fetches a manifest without
// cookies otherwise, and the server refuses a request without its cookie),
// and the icon a phone puts on its home screen. A page without a head stays
// as it is.
std::string with_web_app_links(std::string html);

}  // namespace lk
