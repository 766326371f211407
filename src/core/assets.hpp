// The page's built files, as the window and the dev host serve them.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace lk {

struct Asset {
  std::string body;          // the bytes, gzip-compressed when `gzipped`
  std::string content_type;  // e.g. "text/html; charset=utf-8"
  bool gzipped = false;
};

class AssetSource {
 public:
  virtual ~AssetSource() = default;
  // `path` is the URL path ("/", "/assets/index-abc.js"); "/" means the page.
  virtual std::optional<Asset> get(std::string_view path) const = 0;
};

// Content type by file extension.
std::string content_type_for(std::string_view path);

// Serves the files of one folder; never anything outside it.
class DirAssetSource final : public AssetSource {
 public:
  explicit DirAssetSource(std::filesystem::path root);
  std::optional<Asset> get(std::string_view path) const override;

 private:
  std::filesystem::path root_;
};

// The page built into the program.
const AssetSource& embedded_assets();

// Inflates a gzip body (for clients that do not accept gzip).
std::optional<std::string> gunzip(std::string_view body);

}  // namespace lk
