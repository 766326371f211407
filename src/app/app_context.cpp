#include "app/app_context.hpp"

#include "core/paths.hpp"

namespace lk {

YtdlpLookup app_tool_lookup(const ToolRoots& roots, std::shared_ptr<const LiveToolSettings> live) {
  YtdlpLookup lookup = YtdlpLookup::with_roots(roots);
  if (!live) return lookup;
  lookup.ytdlp = [roots, live] {
    const ToolSettings s = live->get();
    std::optional<fs::path> custom;
    if (s.ytdlp_path) custom = fs::path(*s.ytdlp_path);
    return resolve_ytdlp_path(roots, custom);
  };
  // A yt-dlp of the user's own has no managed helpers beside it; those in the
  // managed folder still serve it.
  auto helper = [roots](YtdlpLookup::HelperFinder finder) -> YtdlpLookup::HelperFinder {
    return [roots, finder](const std::string& ytdlp) -> std::optional<fs::path> {
      if (auto found = finder(ytdlp)) return found;
      if (roots.tool_dir) return finder(path_text(*roots.tool_dir / "yt-dlp"));
      return std::nullopt;
    };
  };
  lookup.deno = helper(lookup.deno);
  lookup.ffmpeg = helper(lookup.ffmpeg);
  lookup.extras = [live] {
    const ToolSettings s = live->get();
    return YtdlpExtras{s.proxy, s.download_cookies_browser};
  };
  return lookup;
}

}  // namespace lk
