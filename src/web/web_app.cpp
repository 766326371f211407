/*
 * Runs the web program from start to exit on the calling thread: builds the application state,
 * wires dispatcher, shell and assets into a WebHost, then sleeps until SIGINT or SIGTERM and takes
 * everything down in order. Events reach the pages through the hub, which is attached once the
 * host listens. Completed files are looked up by id and opened only inside the served root.
 */
#include "web/web_app.hpp"

#include <signal.h>

#include <iostream>
#include <vector>

#include "app/app_state.hpp"
#include "app/commands.hpp"
#include "app/dispatcher.hpp"
#include "core/child_registry.hpp"
#include "core/confined_dirs.hpp"
#include "core/paths.hpp"
#include "downloads/download_manager.hpp"
#include "tools/tool_lookup.hpp"
#include "web/web_shell.hpp"

namespace lk {

namespace {

// (A coroutine of its own, so that its frame owns what it uses.)
asio::awaitable<std::optional<ServedFile>> find_served_file(std::shared_ptr<AppContext> ctx, std::string id) {
  auto finding = completed_download_file(*ctx, std::move(id));
  auto file = co_await std::move(finding);
  // Without a served root nothing is handed out. The name sent comes from the recorded path, the
  // content from the descriptor opened here.
  if (!file || !ctx->served_root) co_return std::nullopt;
  auto opened = open_file_inside(*ctx->served_root, file->path);
  if (!opened) co_return std::nullopt;
  co_return ServedFile{std::move(*opened), file->path.filename().string()};
}

}  // namespace

CompletedFileLookup served_file_lookup(std::shared_ptr<AppContext> ctx) {
  // A plain lambda, not a coroutine: the context is copied into the coroutine's own parameters, so
  // a running lookup does not need this function object to live on.
  return [ctx](std::string id) { return find_served_file(ctx, std::move(id)); };
}

int run_web_app(WebAppConfig config) {
  // Signals are taken by sigwait below, on this thread only.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  // Blocked before the runtime is created, because new threads inherit the mask; a thread with
  // these signals unblocked could take one and end the process before sigwait sees it.
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  // A write to a closed socket or pipe then fails with EPIPE instead of killing the process.
  signal(SIGPIPE, SIG_IGN);

  move_earlier_user_files();
  if (const auto& dirs = config.endpoints.system_tool_dirs) {
    set_system_tool_dirs(std::vector<std::filesystem::path>(dirs->begin(), dirs->end()));
  }
  Runtime runtime;
  auto hub = std::make_shared<EventHub>();
  auto ctx = std::shared_ptr<AppContext>(new AppContext{
      runtime, build_app_state(config.state_paths.value_or(StartupPaths::for_home())), config.endpoints,
      config.limits, hub});
  if (config.own_download_list && !ctx->state.download_store->owned()) {
    std::cerr << config.program << ": another " << config.program
              << " is already running for this user (its download list is in use)\n";
    runtime.shutdown();
    return 1;
  }
  ctx->served_root = config.served_root;
  auto dispatcher = std::make_shared<Dispatcher>(ctx, command_table());
  auto shell = std::make_shared<WebShell>(config.web.face, hub);
  if (config.install_shell) config.install_shell(*shell, ctx);

  // Declared before the host, which is given a reference to it, so it is destroyed after the host.
  std::unique_ptr<DirAssetSource> dir_assets;
  if (config.assets_dir) dir_assets = std::make_unique<DirAssetSource>(*config.assets_dir);
  const AssetSource& assets = dir_assets ? static_cast<const AssetSource&>(*dir_assets) : embedded_assets();

  // Must be set before config.web is moved into the host on the next statement.
  if (config.web.face == WebFace::Serve) config.web.completed_file = served_file_lookup(ctx);
  WebHost host(runtime, dispatcher, shell, assets, std::move(config.web));
  try {
    host.start();
  } catch (const std::exception& e) {
    std::cerr << config.program << ": cannot listen: " << e.what() << "\n";
    stop_downloads(*ctx);
    runtime.shutdown();
    return 1;
  }
  hub->attach(host.event_sink());
  if (config.announce) config.announce(host);

  int sig = 0;
  sigwait(&stop_signals, &sig);
  // The host goes first, so no new connection is accepted while downloads stop. The runtime goes
  // last: stop() posts the acceptor's closing to an executor that must still run it.
  host.stop();
  stop_downloads(*ctx);
  kill_all_children();
  runtime.shutdown();
  return 0;
}

}  // namespace lk
