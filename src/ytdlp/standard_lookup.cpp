// The application's way of finding yt-dlp, deno and ffmpeg: the tool
// store's lookups over the given roots, and the settings' own yt-dlp.
#include "settings/tool_settings.hpp"
#include "tools/tool_lookup.hpp"
#include "ytdlp/invocation.hpp"

namespace lk {

YtdlpLookup YtdlpLookup::with_roots(const ToolRoots& roots) {
  YtdlpLookup l;
  l.ytdlp = [roots] { return resolve_ytdlp_path(roots); };
  l.deno = [roots](const std::string& ytdlp) { return js_runtime_for(ytdlp, find_deno(ytdlp, roots), roots); };
  l.ffmpeg = [roots](const std::string& ytdlp) { return find_ffmpeg(ytdlp, roots); };
  return l;
}

YtdlpLookup YtdlpLookup::for_settings(const ToolRoots& roots, std::shared_ptr<const LiveToolSettings> live) {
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
  using Finder = std::optional<fs::path> (*)(const fs::path&, const ToolRoots&);
  auto helper = [roots](Finder find, const std::string& ytdlp) -> std::optional<fs::path> {
    if (auto found = find(ytdlp, roots)) return found;
    if (roots.tool_dir) return find(*roots.tool_dir / "yt-dlp", roots);
    return std::nullopt;
  };
  lookup.deno = [roots, helper](const std::string& ytdlp) {
    return js_runtime_for(ytdlp, helper(&find_deno, ytdlp), roots);
  };
  lookup.ffmpeg = [helper](const std::string& ytdlp) { return helper(&find_ffmpeg, ytdlp); };
  lookup.extras = [live] {
    const ToolSettings s = live->get();
    return YtdlpExtras{s.proxy, s.download_cookies_browser};
  };
  return lookup;
}


}  // namespace lk
