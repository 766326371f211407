/*
 * Turns a GitHub latest-release document into checked bytes and, from there, into an executable on
 * disk. install_verified_binary calls download_verified_asset, which fetches and parses the
 * release, picks the asset by name and passes its URL and published digest to download_verified;
 * the bytes come back only when their hash matches. The first step that fails ends the chain, and
 * its error goes to the caller. Requests, hashing and the staging work use the pool in ToolHttp,
 * which is dereferenced unchecked, so it must be set before a coroutine starts and outlive it.
 */
#include "tools/release.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/file_io.hpp"
#include "core/json_util.hpp"
#include "core/log.hpp"
#include "core/paths.hpp"
#include "core/runtime.hpp"
#include "tools/manifest.hpp"
#include "tools/tool_lookup.hpp"

namespace lk {

namespace {
constexpr const char* kUserAgent = "larkspur/1.0";
}

http::Request ToolHttp::request(std::string url) const {
  http::Request r;
  r.url = std::move(url);
  r.user_agent = kUserAgent;
  r.connect_timeout = connect_timeout;
  r.stall_timeout = stall_timeout;
  r.ca_file = ca_file;
  r.proxy = proxy;
  return r;
}

std::string latest_release_url(std::string_view api_base, std::string_view repo) {
  // Trailing slashes are dropped so that the join has a single one: base "host//" and repo "a/b"
  // give "host/repos/a/b/releases/latest".
  std::string base(api_base);
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + "/repos/" + std::string(repo) + "/releases/latest";
}

std::optional<GithubRelease> parse_github_release(std::string_view text) {
  auto doc = parse_json(text);
  if (!doc || !doc->is_object()) return std::nullopt;
  auto tag = json_opt_str(*doc, "tag_name");
  const json* assets = json_member(*doc, "assets");
  if (!tag || assets == nullptr || !assets->is_array()) return std::nullopt;
  GithubRelease r;
  r.tag_name = *tag;
  for (const auto& a : *assets) {
    auto name = json_opt_str(a, "name");
    auto url = json_opt_str(a, "browser_download_url");
    // One asset without a name or URL invalidates the whole document, whereas a missing digest is
    // kept as absent and matters only if that asset is downloaded. An empty list is valid here;
    // find_asset then reports the asset as missing.
    if (!name || !url) return std::nullopt;
    r.assets.push_back({*name, *url, json_opt_str(a, "digest")});
  }
  return r;
}

std::optional<std::string> sha256_of_digest(const std::optional<std::string>& digest) {
  // The prefix is 7 characters long, so "sha256:ab" yields "ab". A digest of another algorithm
  // gives nothing and is handled like a missing one.
  if (!digest || digest->size() < 7 || digest->compare(0, 7, "sha256:") != 0) return std::nullopt;
  return digest->substr(7);
}

boost::asio::awaitable<Result<GithubRelease>> fetch_latest_release(const ToolHttp& net, std::string api_url) {
  // Passes a copy of the URL, because the error texts below still name it.
  http::Request req = net.request(api_url);
  auto resp = co_await http::fetch_partial_async(*net.pool, std::move(req));
  if (!resp) co_return resp.error().context("HTTP GET failed: " + api_url);
  if (resp->status >= 400 && resp->status <= 599) {
    co_return Error("HTTP status " + resp->status_line()).context("HTTP status error for " + api_url);
  }
  // Comes before the parse so that a body that broke off is reported with its own cause, not just
  // as bad JSON.
  if (resp->body_error) co_return Error(*resp->body_error).context("Could not parse GitHub release JSON for " + api_url);
  auto release = parse_github_release(resp->text());
  if (!release) co_return make_error("Could not parse GitHub release JSON for " + api_url);
  co_return std::move(*release);
}

Result<GithubReleaseAsset> find_asset(const GithubRelease& release, std::string_view name) {
  for (const auto& a : release.assets) {
    // Returns a copy, so the result stays usable after the release is gone.
    if (a.name == name) return a;
  }
  return make_error("GitHub release missing asset " + std::string(name));
}

// The strings are taken by value and live in the coroutine's frame across each suspension. `net`
// is a reference, so the caller must keep it alive until the result is in.
boost::asio::awaitable<Result<VerifiedDownload>> download_verified(const ToolHttp& net, std::string url,
                                                                   std::string what,
                                                                   std::optional<std::string> expected_hex,
                                                                   std::string missing_digest_error) {
  http::Request req = net.request(url);
  auto resp = co_await http::fetch_partial_async(*net.pool, std::move(req));
  if (!resp) co_return resp.error().context("HTTP GET failed: " + url);
  if (resp->status >= 400 && resp->status <= 599) {
    // Names the address reached after redirects, since that server gave the status; the error
    // above names the one asked for.
    co_return make_error("HTTP status " + resp->status_line() + " for " + resp->final_url);
  }
  if (resp->body_error) co_return make_error(*resp->body_error);
  // The digest is looked at only once the body is in hand.
  if (!expected_hex) co_return make_error(std::move(missing_digest_error));
  VerifiedDownload out{std::move(resp->body), std::move(resp->final_url)};
  // Points into `out`, which stays in this frame while the pool hashes it, so a large body is not
  // copied. `out` must not be moved or changed before the co_await returns.
  const std::string* bytes = &out.bytes;
  std::string got = co_await run_blocking(*net.pool, [bytes] { return sha256_hex(*bytes); });
  if (!same_digest(*expected_hex, got)) {
    co_return make_error("SHA-256 mismatch for " + what + ": expected " + *expected_hex + ", got " + got);
  }
  co_return std::move(out);
}

boost::asio::awaitable<Result<std::string>> download_verified_asset(const ToolHttp& net, std::string api_url,
                                                                    std::string asset_name) {
  auto release = co_await fetch_latest_release(net, api_url);
  if (!release) co_return release.error();
  auto asset = find_asset(*release, asset_name);
  if (!asset) co_return asset.error();
  log_line(log_prefix::ytdlp_manager,
           "downloading verified GitHub asset " + asset_name + " (" + asset->browser_download_url + ")");
  // Empty both for an asset without a digest and for one that is not sha256; download_verified
  // then refuses with the `missing` text.
  std::optional<std::string> expected = sha256_of_digest(asset->digest);
  std::string missing = "GitHub asset " + asset_name + " is missing a sha256 digest";
  // A copy, because the log line after the download still needs the asset's own URL.
  std::string url = asset->browser_download_url;
  auto got = co_await download_verified(net, std::move(url), asset_name, std::move(expected), std::move(missing));
  if (!got) co_return got.error();
  log_line(log_prefix::ytdlp_manager, "verified " + std::to_string(got->bytes.size()) + " bytes from " +
                                          asset->browser_download_url + " (final url after redirects: " +
                                          got->final_url + ")");
  co_return std::move(got->bytes);
}

boost::asio::awaitable<Result<void>> install_verified_binary(const ToolHttp& net, std::string api_url,
                                                             std::string asset_name, fs::path destination) {
  log_line(log_prefix::ytdlp_manager, "downloading " + asset_name + " \xE2\x86\x92 " + path_text(destination));
  auto bytes = co_await download_verified_asset(net, api_url, asset_name);
  if (!bytes) co_return bytes.error();
  // Derived from the destination because rename() cannot move a file from one file system to
  // another.
  const fs::path staging = companion_path(destination, "download.tmp");
  const std::string* data = &*bytes;
  // Capturing by reference works because this coroutine stays suspended, with its locals alive,
  // until the work on the pool is done.
  auto placed = co_await run_blocking(*net.pool, [&staging, &destination, data]() -> Result<void> {
    std::error_code ignored;
    // Clears what an interrupted run may have left; usually there is nothing, which is no error.
    fs::remove(staging, ignored);
    StagingFile staged(staging);  // removed again on every failure below
    auto written = write_file(staging, *data);
    if (!written) return written.error().context("Could not write verified binary");
    // Set before the rename, so the destination never names a file that is not yet executable.
    if (::chmod(staging.c_str(), 0755) != 0) return make_error(os_error_text(errno));
    log_line(log_prefix::ytdlp_manager, "chmod 0755 ok");
    if (::rename(staging.c_str(), destination.c_str()) != 0) {
      return Error(os_error_text(errno)).context("Could not move verified binary into place");
    }
    // Reached only after the rename; the earlier returns leave the guard to clean up the staging
    // file.
    staged.keep();
    return {};
  });
  if (!placed) co_return placed.error();
  struct stat st {};
  // Used for the log alone: if this stat fails, 0 is logged and the install still succeeds.
  const long long size = ::stat(destination.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : 0;
  log_line(log_prefix::ytdlp_manager,
           "wrote " + std::to_string(size) + " bytes to disk at " + path_text(destination));
  co_return Result<void>{};
}

Result<fs::path> set_aside_broken(const fs::path& binary) {
  const fs::path target = companion_path(binary, "broken");
  std::error_code ignored;
  // A failure here is ignored because rename() replaces an existing file by itself, and where it
  // cannot, its error is returned. After success nothing is left at the binary's own path.
  fs::remove(target, ignored);
  if (::rename(binary.c_str(), target.c_str()) != 0) return make_error(os_error_text(errno));
  return target;
}

}  // namespace lk
