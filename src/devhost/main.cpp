// larkspur-devhost: the back end behind a loopback web host, for browser
// tests and development.
#include <signal.h>

#include <cstdio>
#include <iostream>

#include "app/app_state.hpp"
#include "app/commands.hpp"
#include "app/dispatcher.hpp"
#include "core/child_registry.hpp"
#include "core/log.hpp"
#include "core/paths.hpp"
#include "tools/tool_lookup.hpp"
#include "downloads/download_manager.hpp"
#include "devhost/dev_shell.hpp"
#include "devhost/devhost.hpp"
#include "devhost/options.hpp"
#include "devhost/setup_hooks.hpp"

int main(int argc, char** argv) {
  using namespace lk;
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string error;
  auto options = parse_devhost_options(args, error);
  if (!options) {
    std::cerr << "larkspur-devhost: " << error << "\n" << kDevHostUsage;
    return 2;
  }

  // Signals are taken by sigwait below, on this thread only.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  move_earlier_user_files();
  if (const auto& dirs = options->endpoints.system_tool_dirs) {
    set_system_tool_dirs(std::vector<std::filesystem::path>(dirs->begin(), dirs->end()));
  }
  Runtime runtime;
  auto hub = std::make_shared<EventHub>();
  auto ctx = std::shared_ptr<AppContext>(
      new AppContext{runtime, build_app_state(), options->endpoints, options->limits, hub});
  auto dispatcher = std::make_shared<Dispatcher>(ctx, command_table());
  auto shell = std::make_shared<DevShell>();
  install_devhost_shell_facilities(*shell, ctx);

  std::unique_ptr<DirAssetSource> dir_assets;
  if (options->assets_dir) dir_assets = std::make_unique<DirAssetSource>(*options->assets_dir);
  const AssetSource& assets = dir_assets ? static_cast<const AssetSource&>(*dir_assets) : embedded_assets();

  DevHost host(runtime, dispatcher, shell, assets, DevHost::Options{options->port, {}});
  try {
    host.start();
  } catch (const std::exception& e) {
    std::cerr << "larkspur-devhost: cannot listen: " << e.what() << "\n";
    return 1;
  }
  hub->attach(host.event_sink());

  std::printf("larkspur-devhost listening on %s\n", host.url().c_str());
  std::fflush(stdout);

  int sig = 0;
  sigwait(&stop_signals, &sig);
  host.stop();
  stop_downloads(*ctx);
  kill_all_children();
  runtime.shutdown();
  return 0;
}
