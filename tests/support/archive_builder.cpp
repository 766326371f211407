/*
 * Builds archives wholly in memory and returns their bytes as strings. The ZIP writer goes over
 * the entries once, appending each local header and its packed data to the output while a matching
 * central directory record, holding that header's offset, grows in a second string; the directory
 * and the end record come last. Tar archives go through libarchive into a fixed buffer that is cut
 * to the size used. A compressor that fails throws std::runtime_error.
 */
#include "support/archive_builder.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <bzlib.h>
#include <zlib.h>
#include <zstd.h>

#include <cstdint>
#include <stdexcept>

namespace lk::test {
namespace {

// ZIP stores numbers low byte first, so 0x5A21 goes out as 21 5A.
void put16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}

void put32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

std::string deflate_raw(const std::string& data) {
  z_stream z{};
  // Window bits of -15 give a bare deflate stream without zlib's header and checksum, which is
  // what ZIP method 8 holds.
  if (deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("deflateInit2");
  std::string out(deflateBound(&z, data.size()) + 16, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

std::string bzip2(const std::string& data) {
  // Room for the worst case, as the call cannot grow the buffer: 1000 bytes get 1000 + 10 + 700 =
  // 1710. `len` goes in as the capacity and comes back as the size written.
  unsigned int len = static_cast<unsigned int>(data.size() + data.size() / 100 + 700);
  std::string out(len, '\0');
  if (BZ2_bzBuffToBuffCompress(out.data(), &len, const_cast<char*>(data.data()),
                               static_cast<unsigned int>(data.size()), 9, 0, 0) != BZ_OK) {
    throw std::runtime_error("bzip2");
  }
  out.resize(len);
  return out;
}

std::string zstd(const std::string& data) {
  std::string out(ZSTD_compressBound(data.size()), '\0');
  std::size_t n = ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 3);
  // zstd returns errors as special size values, so this check must come before the resize.
  if (ZSTD_isError(n)) throw std::runtime_error("zstd");
  out.resize(n);
  return out;
}

}  // namespace

std::string make_zip(const std::vector<ZipEntry>& entries) {
  std::string out, central;
  // In the DOS format 0x5A21 is year 1980 + 45, month 1, day 1, and 0x6000 is 12:00.
  const std::uint16_t time = 0x6000, date = 0x5A21;  // a fixed date in 2025
  for (const auto& e : entries) {
    const bool folder = !e.name.empty() && e.name.back() == '/';
    std::uint16_t method = 0;
    std::string packed = e.data;
    // Folders are stored whatever their method says, since the default in ZipEntry is Deflate.
    switch (folder ? ZipMethod::Stored : e.method) {
      case ZipMethod::Stored: break;
      case ZipMethod::Deflate: method = 8; packed = deflate_raw(e.data); break;
      case ZipMethod::Bzip2: method = 12; packed = bzip2(e.data); break;
      case ZipMethod::Zstd: method = 93; packed = zstd(e.data); break;
    }
    // Version needed to extract, times ten: 6.3 for Zstandard, 4.6 for bzip2, 2.0 for the others.
    const std::uint16_t needed = method == 93 ? 63 : method == 12 ? 46 : 20;
    const auto crc = static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), static_cast<uInt>(e.data.size())));
    // Taken before the local header is appended, as the directory must point at its first byte.
    const auto offset = static_cast<std::uint32_t>(out.size());

    put32(out, 0x04034b50);
    put16(out, needed);
    put16(out, 0);
    put16(out, method);
    put16(out, time);
    put16(out, date);
    put32(out, crc);
    put32(out, static_cast<std::uint32_t>(packed.size()));
    put32(out, static_cast<std::uint32_t>(e.data.size()));
    put16(out, static_cast<std::uint16_t>(e.name.size()));
    put16(out, 0);
    out += e.name;
    out += packed;

    put32(central, 0x02014b50);
    put16(central, (3 << 8) | 63);  // made on Unix
    put16(central, needed);
    put16(central, 0);
    put16(central, method);
    put16(central, time);
    put16(central, date);
    put32(central, crc);
    put32(central, static_cast<std::uint32_t>(packed.size()));
    put32(central, static_cast<std::uint32_t>(e.data.size()));
    put16(central, static_cast<std::uint16_t>(e.name.size()));
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    // The upper 16 bits are the Unix mode, which marks files as executable; 0x10 is the DOS folder
    // flag.
    put32(central, static_cast<std::uint32_t>(folder ? (040755u << 16) | 0x10 : (0100755u << 16)));
    put32(central, offset);
    central += e.name;
  }
  const auto cd_offset = static_cast<std::uint32_t>(out.size());
  out += central;
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, static_cast<std::uint16_t>(entries.size()));
  put16(out, static_cast<std::uint16_t>(entries.size()));
  put32(out, static_cast<std::uint32_t>(central.size()));
  put32(out, cd_offset);
  put16(out, 0);
  return out;
}

std::string make_tar(const std::vector<TarEntry>& entries, TarFilter filter) {
  archive* a = archive_write_new();
  archive_write_set_format_pax_restricted(a);
  if (filter == TarFilter::Xz) archive_write_add_filter_xz(a);
  if (filter == TarFilter::Gzip) archive_write_add_filter_gzip(a);
  std::string buf(64 * 1024 * 1024, '\0');
  std::size_t used = 0;
  if (archive_write_open_memory(a, buf.data(), buf.size(), &used) != ARCHIVE_OK) {
    throw std::runtime_error(archive_error_string(a));
  }
  for (const auto& e : entries) {
    const bool folder = !e.name.empty() && e.name.back() == '/';
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.name.c_str());
    archive_entry_set_filetype(entry, folder ? AE_IFDIR : AE_IFREG);
    archive_entry_set_perm(entry, 0755);
    archive_entry_set_size(entry, folder ? 0 : static_cast<la_int64_t>(e.data.size()));
    archive_write_header(a, entry);
    if (!folder) archive_write_data(a, e.data.data(), e.data.size());
    archive_entry_free(entry);
  }
  archive_write_close(a);
  archive_write_free(a);
  // `used` is final only after the close above, which writes the end of the tar and flushes the
  // filter.
  buf.resize(used);
  return buf;
}

// The line stands in single quotes unescaped, so it must not contain one.
std::string script_printing(const std::string& line) { return "#!/bin/sh\necho '" + line + "'\n"; }

}  // namespace lk::test
