/*
 * Assembles the running back end from its configuration and takes it apart again. start() works
 * upwards through the dependencies: paths and merged settings, the runtime and event hub, the
 * downloads, the subscriptions that are handed those downloads, then the context and the
 * dispatcher over it. Settings that can change later are reached through the shared tool settings,
 * which the closures built here read at call time. stop() goes the other way and ends with the
 * runtime's threads.
 */
#include "app/back_end.hpp"

#include <system_error>

#include "commands/command_list.hpp"
#include "core/child_registry.hpp"
#include "core/paths.hpp"
#include "platform/opener.hpp"
#include "discovery/playlist.hpp"
#include "settings/settings_store.hpp"
#include "tools/tool_lookup.hpp"
#include "tools/provisioning.hpp"
#include "tools/ytdlp_refresh.hpp"

namespace lk {

StartupPaths StartupPaths::for_home() {
  StartupPaths p;
  auto files = SettingsFiles::for_home();
  p.settings_file = files.current;
  p.legacy_settings_file = files.legacy;
  p.index_file = DownloadIndex::default_file();
  p.downloads_file = DownloadStore::default_file();
  p.subscriptions_file = Subscriptions::file_beside(p.downloads_file);
  return p;
}

StartupPaths StartupPaths::for_server() {
  StartupPaths p = for_home();
  // The settings files stay shared with the desktop program; the index, list and subscriptions get
  // the server's own copies. Without a data folder, all paths remain those of for_home.
  if (auto dir = app_data_dir()) {
    p.index_file = *dir / "serve" / "download-index.json";
    p.downloads_file = *dir / "serve" / "downloads.json";
    p.subscriptions_file = *dir / "serve" / "subscriptions.json";
  }
  return p;
}

std::unique_ptr<BackEnd> BackEnd::start(BackEndConfig config) {
  const StartupPaths paths = config.paths.value_or(StartupPaths::for_home());
  json defaults = default_settings();
  if (const json* dl = json_member(defaults, "downloadPath"); dl != nullptr && dl->is_string()) {
    std::error_code ec;
    std::filesystem::create_directories(dl->get<std::string>(), ec);  // errors ignored
  }
  SettingsFiles files{paths.settings_file, paths.legacy_settings_file};
  json effective = merge_settings(std::move(defaults), read_stored_settings(files));

  // The constructor is private, so std::make_unique could not reach it.
  std::unique_ptr<BackEnd> be(new BackEnd());
  be->runtime_ = std::make_unique<Runtime>(config.workers, config.blocking_threads);
  be->hub_ = std::make_shared<EventHub>();

  AppState state;
  state.tool_settings->set(tool_settings_from(effective));
  const ToolRoots roots = tool_roots_for(config.endpoints);
  YtdlpLookup tools = YtdlpLookup::for_settings(roots, state.tool_settings);

  Downloads::Config dc;
  dc.index_file = paths.index_file;
  dc.list_file = paths.downloads_file;
  // Left out, the timing keeps the default of Downloads::Config.
  if (config.list_timing) dc.list_timing = *config.list_timing;
  dc.slots = download_slots_from(effective);
  dc.confined_to = config.served_root;
  std::shared_ptr<const DownloadServices> services = config.download_services;
  // Services given in the configuration are used as they are, with no refresher attached. The
  // standard ones are copied first, so that refresh_ytdlp can be set before they are shared as
  // const.
  if (!services) {
    auto standard = std::make_shared<DownloadServices>(*standard_download_services(tools, be->runtime_->blocking_pool()));
    // A failure that a newer yt-dlp may cure brings it up to date with the
    // settings in effect then.
    auto refresher = std::make_shared<YtdlpRefresher>(
        [endpoints = config.endpoints, roots, pool = &be->runtime_->blocking_pool(), ts = state.tool_settings] {
          return tool_env(endpoints, roots, *pool, ts->get());
        });
    standard->refresh_ytdlp = [refresher](std::chrono::steady_clock::time_point run_started) {
      return refresher->refresh(run_started);
    };
    services = std::move(standard);
  }
  // Must come before the subscriptions, which take state.downloads when they are created.
  state.downloads = Downloads::create(*be->runtime_, be->hub_, std::move(services), std::move(dc));

  Subscriptions::Config sc;
  sc.file = paths.subscriptions_file ? paths.subscriptions_file : Subscriptions::file_beside(paths.downloads_file);
  sc.confined_to = config.served_root;
  sc.check_hours = subscription_check_hours(effective);
  // Looks the program up again on each call, so a yt-dlp installed or chosen after start-up is
  // noticed. An empty lookup function falls back to the bare name "yt-dlp", resolved against the
  // roots.
  sc.ytdlp_ready = [tools, roots] {
    return is_program_file(resolve_program(tools.ytdlp ? tools.ytdlp() : std::string("yt-dlp"), roots));
  };
  // Each listing with the yt-dlp and the settings (proxy, cookies) in force when it starts.
  Subscriptions::Lister lister = [tools, roots, limit = config.limits.playlist_timeout](
                                     std::string url, std::optional<std::uint32_t> first) {
    const YtdlpExtras extras = tools.extras ? tools.extras() : YtdlpExtras{};
    return list_playlist(resolve_program(tools.ytdlp ? tools.ytdlp() : std::string("yt-dlp"), roots), std::move(url),
                         limit, extras, first);
  };
  state.subscriptions =
      Subscriptions::create(*be->runtime_, be->hub_, state.downloads, std::move(lister), std::move(sc));
  // Moved only now: the slots, the tool settings and the check interval were all read from this
  // record above.
  state.settings = std::make_shared<AsyncGuarded<json>>(std::move(effective));

  // The initialisers follow the member order of AppContext. From here on the local state and tools
  // are moved from, so later steps go through context_; the closures above hold their own copies
  // of tools.
  be->context_ = std::shared_ptr<AppContext>(new AppContext{*be->runtime_, std::move(state), config.endpoints,
                                                            config.limits, be->hub_, roots, std::move(tools),
                                                            config.served_root});
  be->context_->open_folder = [](std::string path) { return open_folder(std::move(path), default_opener_programs()); };
  be->context_->open_file = [](std::string path) { return open_file(std::move(path), default_opener_programs()); };
  be->dispatcher_ = std::make_shared<Dispatcher>(be->context_, command_table());
  // Last, so that the schedule begins only when the context and the dispatcher are complete.
  be->context_->state.subscriptions->start();
  return be;
}

void BackEnd::stop() {
  // Lets the destructor follow an explicit stop() without doing the work twice, and covers an
  // object whose runtime was never made.
  if (stopped_ || !runtime_) return;
  stopped_ = true;
  // Users stop before what they use: the subscriptions hold the downloads, and both were created
  // on the runtime, so its shutdown comes after them.
  context_->state.subscriptions->stop();
  context_->state.downloads->stop();
  kill_all_children();
  runtime_->shutdown();
}

// Members are then destroyed in reverse order of declaration, so runtime_ goes after this object's
// share of context_, which holds a reference to it.
BackEnd::~BackEnd() { stop(); }

}  // namespace lk
