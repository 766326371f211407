// Drives a real larkspur-devhost process from a test: starts it with a given
// HOME and flags, reads its one "listening" line, and talks to it over a real
// WebSocket (Boost.Beast client): calls with ids, replies, and events.
//
//   lk::test::DevHostProcess host(home.path(), {"--youtube", fixture.url()});
//   lk::test::BridgeClient client(host);
//   auto reply = client.call("load_settings", {});   // {"id":1,"ok":...}
//   auto ev = client.wait_event("download_complete", 30s);
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/json_util.hpp"

namespace lk::test {

class DevHostProcess {
 public:
  DevHostProcess(const std::filesystem::path& home, std::vector<std::string> flags = {},
                 std::vector<std::string> extra_env = {});
  ~DevHostProcess();  // SIGTERM, then SIGKILL after 5 s
  DevHostProcess(const DevHostProcess&) = delete;
  DevHostProcess& operator=(const DevHostProcess&) = delete;

  unsigned short port() const { return port_; }
  const std::string& token() const { return token_; }
  const std::string& url() const { return url_; }
  pid_t pid() const { return pid_; }
  // Sends SIGTERM and waits; returns the exit status (waitpid form).
  int terminate();
  // Everything it wrote to standard error so far.
  std::string stderr_text();

 private:
  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  unsigned short port_ = 0;
  std::string token_, url_;
  std::thread err_reader_;
  std::mutex err_m_;
  std::string err_text_;
  bool exited_ = false;
};

class BridgeClient {
 public:
  // Connects to ws://127.0.0.1:PORT/bridge?token=TOKEN (with that Origin
  // header when one is given, as a server's pages send it).
  explicit BridgeClient(const DevHostProcess& host);
  BridgeClient(unsigned short port, const std::string& token, const std::optional<std::string>& origin = std::nullopt);
  ~BridgeClient();

  // Sends a call and waits for the reply frame with its id.
  json call(const std::string& cmd, const json& args,
            std::chrono::milliseconds limit = std::chrono::seconds(60));
  // Sends raw text; returns the id it will be answered with (if any).
  void send_raw(const std::string& text);
  // The next frame of any kind (replies and events), in arrival order.
  std::optional<json> next_frame(std::chrono::milliseconds limit);
  // Waits for an event with that name (and, when given, payload.id == id);
  // events seen meanwhile stay available through events().
  std::optional<json> wait_event(const std::string& name, std::chrono::milliseconds limit,
                                 const std::optional<std::string>& id = std::nullopt);
  // All frames received so far, in order.
  std::vector<json> frames();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// Opens a WebSocket upgrade with the given target/origin and returns the HTTP
// status the server answered (101 on success). The Host header is
// "127.0.0.1:PORT" unless `host` is given.
int try_upgrade(unsigned short port, const std::string& target, const std::optional<std::string>& origin,
                const std::optional<std::string>& host = std::nullopt);

}  // namespace lk::test
