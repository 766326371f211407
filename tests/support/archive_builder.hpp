// Building tool archives for tests: ZIP files with a chosen compression
// method per entry (written by hand, so any method can be had), and tar
// archives with a chosen filter (through libarchive).
//
//   std::string zip = make_zip({{"bin/deno", script, ZipMethod::Zstd}});
//   std::string txz = make_tar({{"ffmpeg-x/bin/ffmpeg", script}}, TarFilter::Xz);
#pragma once

#include <string>
#include <vector>

namespace lk::test {

enum class ZipMethod { Stored, Deflate, Bzip2, Zstd };

struct ZipEntry {
  std::string name;  // a name ending in "/" is a folder
  std::string data;
  ZipMethod method = ZipMethod::Deflate;
};

std::string make_zip(const std::vector<ZipEntry>& entries);

enum class TarFilter { None, Xz, Gzip };

struct TarEntry {
  std::string name;  // a name ending in "/" is a folder
  std::string data;
};

std::string make_tar(const std::vector<TarEntry>& entries, TarFilter filter);

// A shell script that prints `line` and exits 0 (a stand-in tool).
std::string script_printing(const std::string& line);

}  // namespace lk::test
