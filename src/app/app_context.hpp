// What every command handler gets: the runtime, the shared state, the
// outside endpoints, the event sink and the one way tools are found.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "app/app_state.hpp"
#include "app/endpoints.hpp"
#include "app/events.hpp"
#include "core/runtime.hpp"
#include "tools/tool_lookup.hpp"
#include "ytdlp/invocation.hpp"

namespace lk {

// The application's tool roots, with the endpoints' system folders in place
// of the platform's when they are given.
inline ToolRoots tool_roots_for(const Endpoints& endpoints) {
  ToolRoots roots = default_tool_roots();
  if (endpoints.system_tool_dirs) {
    roots.system_dirs.assign(endpoints.system_tool_dirs->begin(), endpoints.system_tool_dirs->end());
  }
  return roots;
}

// The tool lookup every user of yt-dlp goes through: the roots' lookups,
// with the settings' own yt-dlp in place of them when it is a program (its
// helpers found beside it, else in the managed folder, else the system's),
// and the settings' proxy and download cookies added to every run.
YtdlpLookup app_tool_lookup(const ToolRoots& roots, std::shared_ptr<const LiveToolSettings> live);

struct AppContext {
  Runtime& runtime;
  AppState state;
  Endpoints endpoints;
  Limits limits;
  std::shared_ptr<EventSink> events;
  // Built once from the endpoints; every user of yt-dlp, deno and ffmpeg
  // (downloads, video queries, search, playlists, provisioning) finds them
  // through these, so all of them agree on which copy is used.
  ToolRoots tool_roots = tool_roots_for(endpoints);
  YtdlpLookup tools = app_tool_lookup(tool_roots, state.tool_settings);
  // Set when Larkspur serves browsers on a network (`larkspur serve`): the
  // folder every download goes to (or below) and folders are listed from.
  // Commands that would reach outside it, or that need a desktop, refuse.
  std::optional<std::filesystem::path> served_root;
};

}  // namespace lk
