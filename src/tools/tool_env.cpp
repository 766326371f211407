// The provisioning environment the application builds from its endpoints,
// and the wire form of the provisioning commands' records.
#include "tools/provisioning.hpp"

namespace lk {

ToolEnv tool_env(const Endpoints& endpoints, ToolRoots roots, boost::asio::thread_pool& pool,
                 const ToolSettings& settings) {
  ToolEnv env;
  env.roots = std::move(roots);
  env.github_api = endpoints.github_api;
  env.github_web = endpoints.github_web;
  env.ffmpeg_site = endpoints.ffmpeg_site;
  env.http.pool = &pool;
  env.http.ca_file = endpoints.ca_file;
  env.http.proxy = settings.proxy;
  if (settings.ytdlp_path) env.custom_ytdlp = *settings.ytdlp_path;
  return env;
}

ojson to_json(const ToolRecord& r) {
  ojson o;
  o["installed"] = r.installed;
  o["source"] = r.source;
  o["version"] = r.version;
  o["path"] = r.path;
  if (!r.notice.empty()) o["notice"] = r.notice;
  return o;
}

ojson to_json(const UpdateCheck& c) {
  ojson o;
  o["has_update"] = c.has_update;
  o["current"] = c.current;
  o["latest"] = c.latest;
  return o;
}

}  // namespace lk
