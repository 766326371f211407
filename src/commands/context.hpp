// What every command handler gets: the runtime, the shared state, the
// outside endpoints, the event sink and the one way tools are found. The
// application builds it once at start-up (app/).
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "core/async_sync.hpp"
#include "core/endpoints.hpp"
#include "core/events.hpp"
#include "core/json_util.hpp"
#include "core/result.hpp"
#include "core/runtime.hpp"
#include "downloads/downloads.hpp"
#include "downloads/subscriptions.hpp"
#include "settings/tool_settings.hpp"
#include "tools/tool_lookup.hpp"
#include "ytdlp/invocation.hpp"

namespace lk {

// The state the commands share: the settings record, and one handle to each
// service that owns the rest.
struct AppState {
  std::shared_ptr<AsyncGuarded<json>> settings;
  // The parts of the settings that act on every yt-dlp run and HTTP request,
  // kept in step with `settings` (see apply_settings).
  std::shared_ptr<LiveToolSettings> tool_settings = std::make_shared<LiveToolSettings>();
  std::shared_ptr<Downloads> downloads;
  // Watched playlists and channels; none where nothing watches them.
  std::shared_ptr<Subscriptions> subscriptions;
};

// Makes the settings record act at once: the tool settings, the number of
// download slots (more start waiting downloads now; fewer let running ones
// finish and hold the rest) and how often subscriptions are checked.
void apply_settings(const AppState& state, const json& settings);

// Shows a path on this machine's desktop (a folder in the file manager, a
// file in its application).
using DesktopOpen = std::function<boost::asio::awaitable<Result<void>>(std::string path)>;

struct AppContext {
  Runtime& runtime;
  AppState state;
  Endpoints endpoints;
  Limits limits;
  std::shared_ptr<EventSink> events;
  // Every user of yt-dlp, deno and ffmpeg (downloads, video queries, search,
  // playlists, provisioning) finds them through these, so all of them agree
  // on which copy is used.
  ToolRoots tool_roots;
  YtdlpLookup tools;
  // Set when Larkspur serves browsers on a network (`larkspur serve`): the
  // folder every download goes to (or below) and folders are listed from.
  // Commands that would reach outside it, or that need a desktop, refuse.
  std::optional<std::filesystem::path> served_root;
  // Shows a folder in the desktop's file manager (the platform's opener);
  // null where there is no desktop to show it on.
  DesktopOpen open_folder;
  // Opens a file with its default application.
  DesktopOpen open_file;
};

}  // namespace lk
