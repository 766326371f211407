// The page built into the program: the table generated from ui/dist at build
// time, or, when the page was not built, a minimal page that shows the splash.
#include <algorithm>
#include <cstring>

#include "core/assets.hpp"
#include "core/embedded_table.hpp"

namespace lk {
namespace {

// Looks pages up in the generated table by binary search, which needs kFiles sorted by the same
// byte order as string_view's comparison.
class TableAssets final : public AssetSource {
 public:
  std::optional<Asset> get(std::string_view path) const override {
    // Without "?" or "#" the whole path is kept; "/assets/a.js?v=2" becomes "/assets/a.js", and a
    // bare "?x" becomes empty and so means the page.
    std::string_view p = path.substr(0, path.find_first_of("?#"));
    if (p.empty() || p == "/") p = "/index.html";
    const embedded::File* begin = embedded::kFiles;
    const embedded::File* end = embedded::kFiles + embedded::kFileCount;
    auto it = std::lower_bound(begin, end, p,
                               [](const embedded::File& f, std::string_view key) { return std::string_view(f.path) < key; });
    // lower_bound gives the first path not below the key: asking for "/b" among "/a" and "/c"
    // lands on "/c", hence the equality test.
    if (it == end || std::string_view(it->path) != p) return std::nullopt;
    // The size is passed explicitly because gzip data may contain zero bytes. The body stays
    // compressed, while the content type follows the uncompressed file's name.
    return Asset{std::string(reinterpret_cast<const char*>(it->gzip), it->gzip_size), content_type_for(p), true};
  }
};

class BuiltinAssets final : public AssetSource {
 public:
  std::optional<Asset> get(std::string_view path) const override {
    if (path == "/" || path == "/index.html") {
      return Asset{
          "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>Larkspur</title>"
          "<link rel=\"stylesheet\" href=\"/splash.css\"></head><body><div id=\"root\"></div>"
          "<div id=\"lk-splash\" aria-hidden=\"true\"><div class=\"lk-mark\"><i></i><i></i><i></i></div></div>"
          "</body></html>",
          "text/html; charset=utf-8", false};
    }
    // The page above links this stylesheet, so the two paths must change together.
    if (path == "/splash.css") {
      return Asset{
          "html,body,#root{height:100%;margin:0;background:#0c0a09}"
          "#lk-splash{position:fixed;inset:0;display:flex;align-items:center;justify-content:center;"
          "background:#0c0a09}.lk-mark{display:flex;align-items:flex-end;gap:3px;height:26px}"
          ".lk-mark i{display:block;width:4px;border-radius:2px;background:#f59e0b}"
          ".lk-mark i:nth-child(1){height:50%;opacity:.7}.lk-mark i:nth-child(2){height:100%}"
          ".lk-mark i:nth-child(3){height:70%;opacity:.82}",
          "text/css; charset=utf-8", false};
    }
    return std::nullopt;
  }
};

}  // namespace

// Both sources are function statics, so the returned reference stays valid after the call, and the
// constant file count makes each call choose the same one.
const AssetSource& embedded_assets() {
  static const TableAssets table;
  static const BuiltinAssets builtin;
  if (embedded::kFileCount > 0) return table;
  return builtin;
}

}  // namespace lk
