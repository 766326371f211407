// The back end's shared state, built once at start-up and shared by every
// command and download task. Each member is reference-counted on its own so a
// task can keep what it needs alive after the command that started it ends.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>

#include "core/async_sync.hpp"
#include "core/json_util.hpp"
#include "downloads/download_index.hpp"
#include "downloads/download_entry.hpp"
#include "downloads/download_store.hpp"
#include "downloads/download_tasks.hpp"
#include "settings/tool_settings.hpp"

namespace lk {

struct AppState {
  std::shared_ptr<AsyncGuarded<DownloadTable>> downloads;
  std::shared_ptr<AsyncGuarded<json>> settings;
  // The parts of the settings that act on every yt-dlp run and HTTP request,
  // kept in step with `settings` (see apply_settings).
  std::shared_ptr<LiveToolSettings> tool_settings = std::make_shared<LiveToolSettings>();
  // download id -> the cancel signal of its queued or running download.
  std::shared_ptr<AsyncGuarded<std::unordered_map<std::string, std::shared_ptr<AsyncEvent>>>> cancel_senders;
  std::shared_ptr<FifoSemaphore> download_slots;
  std::shared_ptr<DownloadIndex> download_index;
  // Every download task from its start to its end.
  std::shared_ptr<DownloadTasks> download_tasks;
  // "downloads.json": the table, written as it changes.
  std::shared_ptr<DownloadStore> download_store;
};

// Makes the settings record act at once: the tool settings and the number
// of download slots (more start waiting downloads now; fewer let running
// ones finish and hold the rest).
void apply_settings(const AppState& state, const json& settings);

struct StartupPaths {
  std::optional<std::filesystem::path> settings_file;
  std::optional<std::filesystem::path> legacy_settings_file;
  std::optional<std::filesystem::path> index_file;
  std::optional<std::filesystem::path> downloads_file;

  static StartupPaths for_home();
  // A server's own download list and index, in the "serve" folder of the
  // data folder: apart from the desktop program's, which may run beside it.
  static StartupPaths for_server();
};

// The start-up sequence up to a complete AppState: default settings, the
// default download folder created, stored settings merged, download slots
// from "maxConcurrentDownloads", download index loaded, then the stored
// downloads restored (see restore_downloads).
AppState build_app_state(const StartupPaths& paths);

// The stored downloads as the table starts: "pending" and "downloading" ones
// become "paused" with their progress; the output names of those that can
// still run are reserved again; yt-dlp processes left by a previous session
// are stopped first.
DownloadTable restore_downloads(DownloadStore& store, DownloadIndex& index);
AppState build_app_state();

}  // namespace lk
