// The dev host's command line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/endpoints.hpp"

namespace lk {

struct DevHostOptions {
  std::uint16_t port = 0;
  std::optional<std::string> assets_dir;
  Endpoints endpoints;
  Limits limits;
};

// Parses argv (without the program name). On a bad flag, returns nothing and
// sets `error`.
std::optional<DevHostOptions> parse_devhost_options(const std::vector<std::string>& args, std::string& error);

inline constexpr const char* kDevHostUsage =
    "usage: larkspur-devhost [--port N] [--assets DIR] [--github-api URL] [--github-web URL]\n"
    "                        [--youtube URL] [--ffmpeg-site URL] [--ca-file PATH]\n"
    "                        [--update-endpoint URL] [--update-pubkey KEY] [--playlist-timeout-ms N]\n"
    "                        [--system-tool-dirs DIR[:DIR...]]\n";

}  // namespace lk
