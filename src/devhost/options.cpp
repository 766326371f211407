/*
 * Turns the dev host's argument list into a DevHostOptions through a table that maps each flag to
 * a small setter. One loop splits off the value, looks the flag up and runs its setter, which
 * writes straight into the result. The first unknown flag, missing value or refused value stops
 * the parse with a message in `error`. A repeated flag is simply applied again, so its last value
 * stands.
 */
#include "devhost/options.hpp"

#include <charconv>
#include <functional>
#include <map>

namespace lk {

// Accepts plain decimal digits only. from_chars stops at the first character it can't use, so
// "80x" leaves p short of the end and is refused, as are "-1", an empty string and a number above
// 64 bits.
static std::optional<std::uint64_t> parse_uint(const std::string& s) {
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

std::optional<DevHostOptions> parse_devhost_options(const std::vector<std::string>& args, std::string& error) {
  DevHostOptions o;
  using Setter = std::function<bool(const std::string&)>;
  // The setters hold `o` by reference, so they must not outlive this call.
  const std::map<std::string, Setter> flags = {
      {"--port",
       [&](const std::string& v) {
         auto n = parse_uint(v);
         // Checked before the cast, which would otherwise wrap 65536 to port 0.
         if (!n || *n > 65535) return false;
         o.port = static_cast<std::uint16_t>(*n);
         return true;
       }},
      {"--assets", [&](const std::string& v) { o.assets_dir = v; return true; }},
      {"--github-api", [&](const std::string& v) { o.endpoints.github_api = v; return true; }},
      {"--github-web", [&](const std::string& v) { o.endpoints.github_web = v; return true; }},
      {"--youtube", [&](const std::string& v) { o.endpoints.youtube = v; return true; }},
      {"--ffmpeg-site", [&](const std::string& v) { o.endpoints.ffmpeg_site = v; return true; }},
      {"--ca-file", [&](const std::string& v) { o.endpoints.ca_file = v; return true; }},
      {"--system-tool-dirs",
       [&](const std::string& v) {
         // Colon-separated folders; empty: none at all.
         std::vector<std::string> dirs;
         // Empty pieces are skipped: "/a::/b" gives "/a" and "/b". Without a further colon the
         // piece runs to the end, and start then passes v.size() and ends the loop.
         for (std::size_t start = 0; start < v.size();) {
           auto colon = v.find(':', start);
           if (colon == std::string::npos) colon = v.size();
           if (colon > start) dirs.push_back(v.substr(start, colon - start));
           start = colon + 1;
         }
         o.endpoints.system_tool_dirs = std::move(dirs);
         return true;
       }},
      {"--update-endpoint", [&](const std::string& v) { o.endpoints.update_endpoint = v; return true; }},
      {"--update-pubkey", [&](const std::string& v) { o.endpoints.update_pubkey = v; return true; }},
      {"--playlist-timeout-ms",
       [&](const std::string& v) {
         auto n = parse_uint(v);
         if (!n) return false;
         o.limits.playlist_timeout = std::chrono::milliseconds(*n);
         return true;
       }},
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string flag = args[i], value;
    bool has_value = false;
    if (auto eq = flag.find('='); eq != std::string::npos && flag.rfind("--", 0) == 0) {
      value = flag.substr(eq + 1);
      flag.resize(eq);
      has_value = true;
    }
    auto it = flags.find(flag);
    if (it == flags.end()) {
      error = "unknown option " + flag;
      return std::nullopt;
    }
    if (!has_value) {
      if (i + 1 >= args.size()) {
        error = "option " + flag + " needs a value";
        return std::nullopt;
      }
      // Steps over the value so that the loop doesn't read it as a flag. Even a value that starts
      // with "--" is taken as it is.
      value = args[++i];
    }
    if (!it->second(value)) {
      error = "bad value for " + flag + ": " + value;
      return std::nullopt;
    }
  }
  return o;
}

}  // namespace lk
