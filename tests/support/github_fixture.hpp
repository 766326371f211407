// A stand-in for GitHub over loopback HTTPS: the REST API host answering
// "/repos/<owner>/<name>/releases/latest", its asset links redirecting to a
// second host (named "localhost") that serves the bytes, and the web host's
// "/<owner>/<name>/releases/latest/download/<asset>" path.
//
//   GithubFixture gh;
//   gh.publish("yt-dlp/yt-dlp", "2025.09.26", {{"yt-dlp_linux", bytes}});
//   env.github_api = gh.api_base(); env.github_web = gh.web_base();
//   request.ca_file = gh.ca_file();
//   EXPECT_EQ(gh.downloads("yt-dlp/yt-dlp", "yt-dlp_linux"), 1u);
//   gh.asset_response("yt-dlp/yt-dlp", "yt-dlp_linux", FixtureResponse::status_only(404));
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/fixture_server.hpp"

namespace lk::test {

struct FakeAsset {
  // How the release document states the asset's digest.
  enum class Digest { Correct, Absent, Null, UppercasePrefix, Wrong, Short };
  std::string name;
  std::string bytes;
  Digest digest = Digest::Correct;
};

class GithubFixture {
 public:
  GithubFixture();

  // Makes this the repository's latest release (replacing an earlier one).
  void publish(const std::string& repo, const std::string& tag, const std::vector<FakeAsset>& assets);
  // Answers the asset's download with `response` instead of its bytes.
  void asset_response(const std::string& repo, const std::string& asset, FixtureResponse response);
  // Answers the latest-release document with `response`.
  void release_response(const std::string& repo, FixtureResponse response);

  std::string api_base() const { return api.base_url(); }
  std::string web_base() const { return web.base_url(); }
  std::string ca_file() const { return TestCa::shared().ca_file_text(); }
  // The address the asset's bytes are finally served from.
  std::string asset_url(const std::string& repo, const std::string& tag, const std::string& asset) const;

  // Requests that reached the asset's bytes (on the second host).
  std::size_t downloads(const std::string& repo, const std::string& asset) const;
  std::size_t release_requests(const std::string& repo) const;

  FixtureServer api{FixtureServer::Https};
  FixtureServer cdn{FixtureServer::Https};
  FixtureServer web{FixtureServer::Https};

 private:
  std::map<std::string, std::string> latest_tag_;
};

// "sha256:" + the lowercase hex SHA-256 of bytes.
std::string github_digest(const std::string& bytes);

}  // namespace lk::test
