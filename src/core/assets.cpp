/*
 * Serves files from one folder as assets with a content type, and unpacks gzip data in memory. A
 * request path is reduced to a relative one, resolved against the root and compared with it before
 * the file is read. The comparison relies on the constructor having resolved the root in the same
 * way.
 */
#include "core/assets.hpp"

#include <zlib.h>

#include <system_error>

#include "core/file_io.hpp"

namespace lk {

std::string content_type_for(std::string_view path) {
  auto dot = path.rfind('.');
  // Without a dot the extension is empty and falls through to the last line. The comparisons are
  // case-sensitive, so "PNG" does too.
  std::string_view ext = dot == std::string_view::npos ? std::string_view() : path.substr(dot + 1);
  if (ext == "html" || ext == "htm") return "text/html; charset=utf-8";
  if (ext == "js" || ext == "mjs") return "text/javascript; charset=utf-8";
  if (ext == "css") return "text/css; charset=utf-8";
  if (ext == "json" || ext == "map") return "application/json";
  if (ext == "webmanifest") return "application/manifest+json";
  if (ext == "svg") return "image/svg+xml";
  if (ext == "png") return "image/png";
  if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
  if (ext == "webp") return "image/webp";
  if (ext == "ico") return "image/x-icon";
  if (ext == "woff2") return "font/woff2";
  if (ext == "woff") return "font/woff";
  if (ext == "ttf") return "font/ttf";
  if (ext == "txt") return "text/plain; charset=utf-8";
  if (ext == "wasm") return "application/wasm";
  return "application/octet-stream";
}

DirAssetSource::DirAssetSource(std::filesystem::path root) {
  std::error_code ec;
  root_ = std::filesystem::weakly_canonical(root, ec);
  if (ec) root_ = std::move(root);
}

std::optional<Asset> DirAssetSource::get(std::string_view path) const {
  std::string rel(path);
  // "/app.js?v=2" becomes "app.js". The leading slashes must go as well, because joining an
  // absolute path to root_ would discard root_.
  if (auto q = rel.find_first_of("?#"); q != std::string::npos) rel.resize(q);
  while (!rel.empty() && rel.front() == '/') rel.erase(rel.begin());
  if (rel.empty()) rel = "index.html";
  // The system's file calls end a path at a NUL byte, so they would open another name than the one
  // checked here.
  if (rel.find('\0') != std::string::npos) return std::nullopt;
  std::error_code ec;
  auto full = std::filesystem::weakly_canonical(root_ / rel, ec);
  if (ec) return std::nullopt;
  // Refuse anything that resolves outside the folder ("..", symbolic links).
  auto [r, f] = std::mismatch(root_.begin(), root_.end(), full.begin(), full.end());
  // Compared part by part, not as text: with the root /srv/app, the path /srv/app2/x differs at
  // "app2" and is refused.
  if (r != root_.end()) return std::nullopt;
  if (!std::filesystem::is_regular_file(full, ec)) return std::nullopt;
  auto body = read_file(full);
  if (!body) return std::nullopt;
  return Asset{std::move(body).value(), content_type_for(full.filename().string()), false};
}

std::optional<std::string> gunzip(std::string_view body) {
  z_stream zs{};
  // Adding 16 to the window bits makes zlib accept the gzip format only.
  if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) return std::nullopt;
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
  zs.avail_in = static_cast<uInt>(body.size());
  std::string out;
  char buf[65536];
  int rc;
  do {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    rc = inflate(&zs, Z_NO_FLUSH);
    // Empty or truncated input ends here too: with no more bytes to read, inflate returns
    // Z_BUF_ERROR instead of looping on.
    if (rc != Z_OK && rc != Z_STREAM_END) {
      inflateEnd(&zs);
      return std::nullopt;
    }
    out.append(buf, sizeof buf - zs.avail_out);
  } while (rc != Z_STREAM_END);
  inflateEnd(&zs);
  return out;
}

}  // namespace lk
