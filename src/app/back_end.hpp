// The back end as the program starts and stops it, the same for the window,
// the dev host and `larkspur serve`: the settings, the download service,
// the command context, the dispatcher and the event hub over one runtime.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>

#include "commands/context.hpp"
#include "commands/dispatcher.hpp"
#include "core/endpoints.hpp"
#include "core/events.hpp"
#include "core/runtime.hpp"
#include "downloads/downloads.hpp"

namespace lk {

// Where the state of one face is kept.
struct StartupPaths {
  std::optional<std::filesystem::path> settings_file;
  std::optional<std::filesystem::path> legacy_settings_file;
  std::optional<std::filesystem::path> index_file;
  std::optional<std::filesystem::path> downloads_file;
  // Watched playlists and channels; none: beside `downloads_file`.
  std::optional<std::filesystem::path> subscriptions_file;

  // The desktop program's (and the dev host's).
  static StartupPaths for_home();
  // A server's own download list and index, in the "serve" folder of the
  // data folder: apart from the desktop program's, which may run beside it.
  static StartupPaths for_server();
};

struct BackEndConfig {
  std::optional<StartupPaths> paths;  // none: StartupPaths::for_home()
  Endpoints endpoints;
  Limits limits;
  // A server's downloads folder (see AppContext::served_root).
  std::optional<std::filesystem::path> served_root;
  // Tests and benchmarks: stand-ins for yt-dlp's runs, and the list's timing.
  std::shared_ptr<const DownloadServices> download_services;
  std::optional<DownloadStore::Timing> list_timing;
  // The runtime's threads (0 workers: one per processor).
  unsigned workers = 0;
  unsigned blocking_threads = 8;
};

class BackEnd {
 public:
  // The start-up sequence: the default settings (their download folder
  // created), the stored settings merged over them, the download service
  // with its slots from "maxConcurrentDownloads", its index and its stored
  // list, the subscriptions, then the context and the dispatcher. Only the
  // subscriptions' schedule runs by itself.
  static std::unique_ptr<BackEnd> start(BackEndConfig config);
  // Stops (see stop()).
  ~BackEnd();
  BackEnd(const BackEnd&) = delete;
  BackEnd& operator=(const BackEnd&) = delete;

  Runtime& runtime() { return *runtime_; }
  const std::shared_ptr<AppContext>& context() const { return context_; }
  const std::shared_ptr<Dispatcher>& dispatcher() const { return dispatcher_; }
  const std::shared_ptr<EventHub>& events() const { return hub_; }
  const std::shared_ptr<Downloads>& downloads() const { return context_->state.downloads; }
  const std::shared_ptr<Subscriptions>& subscriptions() const { return context_->state.subscriptions; }

  // The shutdown sequence, once: the subscriptions' checks ended, every download stopped (left "paused" to
  // go on next time) and the list written, every child program stopped, the
  // runtime's threads ended.
  void stop();

 private:
  BackEnd() = default;
  std::unique_ptr<Runtime> runtime_;
  std::shared_ptr<EventHub> hub_;
  std::shared_ptr<AppContext> context_;
  std::shared_ptr<Dispatcher> dispatcher_;
  bool stopped_ = false;
};

}  // namespace lk
