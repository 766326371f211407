/*
 * Imitates GitHub's release service with three fixture servers: api serves the release document,
 * web redirects the "latest" download links, and cdn holds the asset bytes. publish() sets up the
 * routes on all three and remembers the repo's tag in latest_tag_. The later overrides and
 * counters for assets rebuild the cdn path from that tag, so they refer to the release published
 * last.
 */
#include "support/github_fixture.hpp"

#include <nlohmann/json.hpp>

#include "tools/manifest.hpp"

namespace lk::test {

std::string github_digest(const std::string& bytes) { return "sha256:" + lk::sha256_hex(bytes); }

GithubFixture::GithubFixture() = default;

std::string GithubFixture::asset_url(const std::string& repo, const std::string& tag,
                                     const std::string& asset) const {
  return cdn.url("/" + repo + "/" + tag + "/" + asset, "localhost");
}

// Publishing again replaces the repo's latest document, while files under an earlier tag stay on
// cdn.
void GithubFixture::publish(const std::string& repo, const std::string& tag, const std::vector<FakeAsset>& assets) {
  nlohmann::ordered_json doc;
  doc["url"] = api.url("/repos/" + repo + "/releases/1");
  doc["tag_name"] = tag;
  doc["name"] = repo + " " + tag;
  doc["draft"] = false;
  doc["assets"] = nlohmann::ordered_json::array();
  for (const auto& a : assets) {
    // The API's link goes through the web host and is redirected to the
    // storage host, as GitHub's does.
    const std::string api_link = api.url("/" + repo + "/releases/download/" + tag + "/" + a.name);
    const std::string final_url = asset_url(repo, tag, a.name);
    api.redirect("/" + repo + "/releases/download/" + tag + "/" + a.name, final_url);
    web.redirect("/" + repo + "/releases/latest/download/" + a.name, final_url);
    cdn.serve("/" + repo + "/" + tag + "/" + a.name, FixtureResponse::bytes(a.bytes));

    nlohmann::ordered_json j;
    j["name"] = a.name;
    j["size"] = a.bytes.size();
    j["content_type"] = "application/octet-stream";
    const std::string digest = github_digest(a.bytes);
    // Absent leaves the key out, whereas Null writes an explicit JSON null. The size stays correct
    // in each case, so only the digest varies.
    switch (a.digest) {
      case FakeAsset::Digest::Correct: j["digest"] = digest; break;
      case FakeAsset::Digest::Absent: break;
      case FakeAsset::Digest::Null: j["digest"] = nullptr; break;
      // substr(7) skips the 7 characters of "sha256:", leaving the hex digits unchanged.
      case FakeAsset::Digest::UppercasePrefix: j["digest"] = "SHA256:" + digest.substr(7); break;
      case FakeAsset::Digest::Wrong: j["digest"] = github_digest(a.bytes + "tampered"); break;
      case FakeAsset::Digest::Short: j["digest"] = "sha256"; break;
    }
    j["browser_download_url"] = api_link;
    doc["assets"].push_back(j);
  }
  latest_tag_[repo] = tag;
  // Served last, so a client that reads the new document finds its asset links already working.
  api.serve("/repos/" + repo + "/releases/latest", FixtureResponse::json(doc.dump(2)));
}

// Needs an earlier publish() for the repo, which supplies the tag. The size and digest in the
// release document stay as published, so the download can be made to disagree with them.
void GithubFixture::asset_response(const std::string& repo, const std::string& asset, FixtureResponse response) {
  const std::string tag = latest_tag_[repo];
  cdn.serve("/" + repo + "/" + tag + "/" + asset, std::move(response));
}

void GithubFixture::release_response(const std::string& repo, FixtureResponse response) {
  api.serve("/repos/" + repo + "/releases/latest", std::move(response));
}

// Counts requests that reached cdn under the latest tag, not redirects. After a new tag is
// published, hits on the old one no longer count.
std::size_t GithubFixture::downloads(const std::string& repo, const std::string& asset) const {
  auto it = latest_tag_.find(repo);
  if (it == latest_tag_.end()) return 0;
  return cdn.hits("/" + repo + "/" + it->second + "/" + asset);
}

std::size_t GithubFixture::release_requests(const std::string& repo) const {
  return api.hits("/repos/" + repo + "/releases/latest");
}

}  // namespace lk::test
