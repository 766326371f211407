// The back end behind a web host, until SIGINT or SIGTERM: what both
// `larkspur-devhost` and `larkspur serve` run once their command lines are read.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/thread_pool.hpp>

#include "app/back_end.hpp"
#include "commands/context.hpp"
#include "commands/shell.hpp"
#include "core/endpoints.hpp"
#include "web/web_host.hpp"

namespace lk {

struct WebAppConfig {
  std::string program;  // for messages: "larkspur-devhost", "larkspur serve"
  WebHostOptions web;
  Endpoints endpoints;
  Limits limits;
  std::optional<std::string> assets_dir;  // serve files from here, not the built-in page
  // A server's downloads folder: every download goes there (or below), and
  // the page lists folders from it.
  std::optional<std::filesystem::path> served_root;
  // Where the settings, the download list and the index are kept (nothing:
  // the desktop program's own).
  std::optional<StartupPaths> state_paths;
  // Refuse to start when another process holds the download list.
  bool own_download_list = false;
  // Adds the face's own facilities to the page's shell.
  std::function<void(FacilityTable&, const std::shared_ptr<AppContext>&)> install_shell;
  // Says where the page is, once the host accepts connections.
  std::function<void(const WebHost&)> announce;
};

// What /files/<id> may hand out on a server: a completed download's file,
// and only while it lies inside the served folder.
// A download kept as a folder of tracks is handed out as one zip, made on `pool`.
CompletedFileLookup served_file_lookup(std::shared_ptr<Downloads> downloads, std::filesystem::path root,
                                       boost::asio::thread_pool& pool);

// Returns the program's exit status: 0 after a clean stop, 1 when the host
// cannot listen.
int run_web_app(WebAppConfig config);

}  // namespace lk
