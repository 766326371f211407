// larkspur-devhost: the back end behind a loopback web host, for browser
// tests and development.
#include <cstdio>
#include <iostream>

#include "devhost/options.hpp"
#include "devhost/setup_hooks.hpp"
#include "web_app.hpp"

int main(int argc, char** argv) {
  using namespace lk;
  // Skips the program name, so the parser sees nothing but flags and values.
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string error;
  auto options = parse_devhost_options(args, error);
  if (!options) {
    std::cerr << "larkspur-devhost: " << error << "\n" << kDevHostUsage;
    // A bad command line ends here with status 2, before any host is started.
    return 2;
  }
  WebAppConfig config;
  config.program = "larkspur-devhost";
  config.web.face = WebFace::Dev;
  config.web.port = options->port;
  config.endpoints = options->endpoints;
  config.limits = options->limits;
  config.assets_dir = options->assets_dir;
  config.install_shell = install_devhost_shell_facilities;
  config.announce = [](const WebHost& host) {
    std::printf("larkspur-devhost listening on %s\n", host.url().c_str());
    // Stdout to a pipe is usually block buffered, so without the flush a program waiting for this
    // line could wait indefinitely.
    std::fflush(stdout);
  };
  return run_web_app(std::move(config));
}
