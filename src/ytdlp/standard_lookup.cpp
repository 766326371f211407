// The application's way of finding yt-dlp, deno and ffmpeg: the tool
// store's lookups over the given roots.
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

}  // namespace lk
