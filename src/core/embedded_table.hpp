// The page's built files as the build embeds them (gzip-compressed), in a
// table generated from ui/dist. Empty when the page was not built.
#pragma once

#include <cstddef>

namespace lk::embedded {

struct File {
  const char* path;             // URL path, e.g. "/index.html"
  const unsigned char* gzip;    // the file, gzip-compressed
  std::size_t gzip_size;
  std::size_t size;             // uncompressed
};

extern const File kFiles[];      // sorted by path
extern const std::size_t kFileCount;

}  // namespace lk::embedded
