// The loopback web host used by browser tests and development: serves the
// page over HTTP on 127.0.0.1 and carries commands and events over one
// WebSocket per page, guarded by a random token and a Host/Origin check.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "app/assets.hpp"
#include "app/dispatcher.hpp"
#include "app/events.hpp"
#include "app/shell.hpp"
#include "core/runtime.hpp"

namespace lk {

class DevHost {
 public:
  struct Options {
    std::uint16_t port = 0;
    std::string token;  // empty: a new random one
  };

  DevHost(Runtime& rt, std::shared_ptr<Dispatcher> dispatcher, std::shared_ptr<ShellFacilities> shell,
          const AssetSource& assets, Options options);
  ~DevHost();

  // Binds 127.0.0.1 and starts accepting. Throws on failure to bind.
  void start();
  // Closes the listener and every socket.
  void stop();

  std::uint16_t port() const;
  const std::string& token() const;
  std::string url() const;  // http://127.0.0.1:PORT/?token=TOKEN

  // The sink that sends an event to every open socket.
  std::shared_ptr<EventSink> event_sink() const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

// 32 random hex digits.
std::string random_token();

// One WebSocket text frame in, handled: a reply frame out, always.
void handle_bridge_frame(Dispatcher& dispatcher, ShellFacilities& shell, std::string_view text,
                         std::function<void(std::string)> send);

}  // namespace lk
