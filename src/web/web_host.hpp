// The web transport: serves the page over HTTP (or HTTPS) and carries
// commands and events over one WebSocket per page. Two faces use it:
//  - the dev host (tests and development): 127.0.0.1 only, a new token at
//    every start, the page and the socket need ?token=, the Host and Origin
//    must be this host's own;
//  - `larkspur serve` (a home server): any address, TLS when given, a kept
//    token that a first visit turns into a cookie, every request guarded,
//    wrong guesses limited per address, finished downloads offered at
//    /files/<id>.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "core/assets.hpp"
#include "commands/dispatcher.hpp"
#include "core/events.hpp"
#include "commands/shell.hpp"
#include "core/confined_dirs.hpp"
#include "core/runtime.hpp"

namespace boost::asio::ssl {
class context;
}

namespace lk {

enum class WebFace { Dev, Serve };

// A finished download's file as /files/<id> hands it out: already open, and
// proven inside the served folder by the open file itself.
struct ServedFile {
  OpenFile file;
  std::string name;  // the name the browser saves it under
};
// The file of a completed download; nothing for any other id.
using CompletedFileLookup =
    std::function<boost::asio::awaitable<std::optional<ServedFile>>(std::string download_id)>;

struct WebHostOptions {
  WebFace face = WebFace::Dev;
  std::string address = "127.0.0.1";  // the dev face always binds 127.0.0.1
  std::uint16_t port = 0;             // 0: any free port
  std::string token;                  // empty: a new random one (32 hex digits)
  // Serve face only: HTTPS and WSS with this context when set.
  std::shared_ptr<boost::asio::ssl::context> tls;
  // Serve face only: what /files/<id> may hand out.
  CompletedFileLookup completed_file;
};

class WebHost {
 public:
  WebHost(Runtime& rt, std::shared_ptr<Dispatcher> dispatcher, std::shared_ptr<ShellFacilities> shell,
          const AssetSource& assets, WebHostOptions options);
  ~WebHost();

  // Binds and starts accepting. Throws on failure to bind.
  void start();
  // Closes the listener and every socket.
  void stop();

  std::uint16_t port() const;
  const std::string& token() const;
  // Where a browser opens the page, token included:
  // http://127.0.0.1:PORT/?token=TOKEN (https:// under TLS).
  std::string url() const;
  // The pages connected now.
  std::size_t connected_pages() const;

  // The sink that sends an event to every open socket.
  std::shared_ptr<EventSink> event_sink() const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

// `bytes` random bytes as hex digits (16 bytes: 32 digits).
std::string random_token(std::size_t bytes = 16);

// One WebSocket text frame in, handled: a reply frame out, always.
void handle_bridge_frame(Dispatcher& dispatcher, ShellFacilities& shell, std::string_view text,
                         std::function<void(std::string)> send);

}  // namespace lk
