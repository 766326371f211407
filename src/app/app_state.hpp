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
#include "downloads/download_record.hpp"

namespace lk {

struct AppState {
  std::shared_ptr<AsyncGuarded<std::unordered_map<std::string, DownloadRecord>>> downloads;
  std::shared_ptr<AsyncGuarded<json>> settings;
  // download id -> the cancel signal of its queued or running download.
  std::shared_ptr<AsyncGuarded<std::unordered_map<std::string, std::shared_ptr<AsyncEvent>>>> cancel_senders;
  std::shared_ptr<FifoSemaphore> download_slots;
  std::shared_ptr<DownloadIndex> download_index;
};

struct StartupPaths {
  std::optional<std::filesystem::path> settings_file;
  std::optional<std::filesystem::path> legacy_settings_file;
  std::optional<std::filesystem::path> index_file;

  static StartupPaths for_home();
};

// The start-up sequence up to a complete AppState: default settings, the
// default download folder created, stored settings merged, download slots
// from "maxConcurrentDownloads", download index loaded.
AppState build_app_state(const StartupPaths& paths);
AppState build_app_state();

}  // namespace lk
