/*
 * Runs the back end and a web host in one process until a stop signal arrives, and supplies the
 * lookup that turns a download's id into an open file. Control goes in one line through
 * run_web_app: signals are blocked, the back end starts, the shell and the page's assets are
 * chosen, the host starts and is joined to the event hub, and the thread then sleeps until it is
 * told to stop. The lookup is given to the host only for the Serve face with a served folder.
 */
#include "web_app.hpp"

#include <signal.h>

#include <iostream>
#include <vector>

#include "core/confined_dirs.hpp"
#include "core/paths.hpp"
#include "tools/tool_lookup.hpp"
#include "web/served_files.hpp"
#include "web/web_shell.hpp"

namespace lk {

namespace {

// (A coroutine of its own, so that its frame owns what it uses.)
asio::awaitable<std::optional<ServedFile>> find_served_file(std::shared_ptr<Downloads> downloads,
                                                            std::filesystem::path root, asio::thread_pool& pool,
                                                            std::string id) {
  auto finding = downloads->completed_file(std::move(id));
  auto file = co_await std::move(finding);
  if (!file) co_return std::nullopt;
  std::error_code ec;
  // With `ec` a failed check counts as "not a folder" instead of throwing, so a vanished path goes
  // on to the open below.
  if (std::filesystem::is_directory(*file, ec)) {
    // A download kept as a folder of tracks (its chapters): the folder as
    // one zip, made on the blocking pool.
    auto zipping = run_blocking(pool, [root, folder = *file] { return zip_of_folder(root, folder); });
    auto zipped = co_await std::move(zipping);
    if (!zipped) co_return std::nullopt;
    // A folder "Live Set" is offered as "Live Set.zip".
    co_return ServedFile{std::move(*zipped), file->filename().string() + ".zip"};
  }
  auto opened = open_file_inside(root, *file);
  if (!opened) co_return std::nullopt;
  co_return ServedFile{std::move(*opened), file->filename().string()};
}

}  // namespace

CompletedFileLookup served_file_lookup(std::shared_ptr<Downloads> downloads, std::filesystem::path root,
                                       asio::thread_pool& pool) {
  // The lookup shares ownership of the downloads but holds the pool by bare pointer, so the pool
  // must outlive every copy of it.
  return [downloads, root, pool = &pool](std::string id) {
    return find_served_file(downloads, root, *pool, std::move(id));
  };
}

int run_web_app(WebAppConfig config) {
  // Signals are taken by sigwait below, on this thread only.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  // Blocked before the back end starts, because new threads inherit this mask; a thread without it
  // could take the signal and end the process with no orderly stop.
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  move_earlier_user_files();
  if (const auto& dirs = config.endpoints.system_tool_dirs) {
    set_system_tool_dirs(std::vector<std::filesystem::path>(dirs->begin(), dirs->end()));
  }
  BackEndConfig backend;
  backend.paths = config.state_paths;
  backend.endpoints = config.endpoints;
  backend.limits = config.limits;
  backend.served_root = config.served_root;
  auto back_end = BackEnd::start(std::move(backend));
  if (config.own_download_list && !back_end->downloads()->owns_list()) {
    std::cerr << config.program << ": another " << config.program
              << " is already running for this user (its download list is in use)\n";
    return 1;
  }
  auto hub = back_end->events();
  auto shell = std::make_shared<WebShell>(config.web.face, hub);
  if (config.install_shell) config.install_shell(*shell, back_end->context());

  std::unique_ptr<DirAssetSource> dir_assets;
  if (config.assets_dir) dir_assets = std::make_unique<DirAssetSource>(*config.assets_dir);
  const AssetSource& assets = dir_assets ? static_cast<const AssetSource&>(*dir_assets) : embedded_assets();

  if (config.web.face == WebFace::Serve && config.served_root) {
    // Must be set before config.web is moved into the host below.
    config.web.completed_file = served_file_lookup(back_end->downloads(), *config.served_root,
                                                    back_end->runtime().blocking_pool());
  }
  WebHost host(back_end->runtime(), back_end->dispatcher(), shell, assets, std::move(config.web));
  try {
    host.start();
  } catch (const std::exception& e) {
    std::cerr << config.program << ": cannot listen: " << e.what() << "\n";
    return 1;
  }
  hub->attach(host.event_sink());
  if (config.announce) config.announce(host);

  int sig = 0;
  // A signal that came during start-up stays pending while blocked, so this returns at once for
  // it.
  sigwait(&stop_signals, &sig);
  host.stop();
  back_end->stop();
  return 0;
}

}  // namespace lk
