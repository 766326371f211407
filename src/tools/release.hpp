// Verified downloads from GitHub releases: the latest-release document, one
// of its assets checked against the SHA-256 digest GitHub publishes for it,
// and the single-file install of such an asset through a staging file.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include "core/http.hpp"
#include "core/result.hpp"

namespace lk {

namespace fs = std::filesystem;

// How the tool store reaches the network. Every request has a connect
// time-out and is abandoned when no byte moves for `stall_timeout`; there is
// no limit on the whole transfer, so a large download may take its time.
struct ToolHttp {
  boost::asio::thread_pool* pool = nullptr;  // where the blocking requests run
  std::optional<std::string> ca_file;        // an extra CA bundle (tests)
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(30)};
  std::chrono::seconds stall_timeout{60};
  std::optional<std::string> proxy;          // the user's proxy, when set

  // A GET with the store's User-Agent ("larkspur/1.0") and the limits above.
  http::Request request(std::string url) const;
};

struct GithubReleaseAsset {
  std::string name;
  std::string browser_download_url;
  std::optional<std::string> digest;  // "sha256:<hex>" as GitHub gives it; absent or null: none
};

struct GithubRelease {
  std::string tag_name;
  std::vector<GithubReleaseAsset> assets;
};

// "<api>/repos/<repo>/releases/latest".
std::string latest_release_url(std::string_view api_base, std::string_view repo);

// The part of a latest-release document that is read: "tag_name" and
// "assets" (each with "name" and "browser_download_url") are required.
std::optional<GithubRelease> parse_github_release(std::string_view text);

// The hex digits of a digest that begins with "sha256:" (lowercase) and is
// at least 7 characters long; nothing otherwise.
std::optional<std::string> sha256_of_digest(const std::optional<std::string>& digest);

// Errors: "HTTP GET failed: <url>" (cause: the client's error), "HTTP status
// error for <url>", "Could not parse GitHub release JSON for <url>".
boost::asio::awaitable<Result<GithubRelease>> fetch_latest_release(const ToolHttp& net, std::string api_url);

// The first asset with exactly this name; "GitHub release missing asset <name>".
Result<GithubReleaseAsset> find_asset(const GithubRelease& release, std::string_view name);

// Downloads `url` whole and checks it against `expected_hex` (ignoring
// letter case). `what` names the download in the errors: "HTTP GET failed:
// <url>", "HTTP status <code reason> for <final url>", the client's error
// text for a body that broke off, "SHA-256 mismatch for <what>: expected
// <hex>, got <hex>". Without an expected digest the body is still read, then
// refused with `missing_digest_error`.
struct VerifiedDownload {
  std::string bytes;
  std::string final_url;
};
boost::asio::awaitable<Result<VerifiedDownload>> download_verified(const ToolHttp& net, std::string url,
                                                                   std::string what,
                                                                   std::optional<std::string> expected_hex,
                                                                   std::string missing_digest_error);

// The latest release's asset, checked against its digest: the errors of
// fetch_latest_release and find_asset, then those of download_verified,
// with "GitHub asset <name> is missing a sha256 digest" when it has none.
boost::asio::awaitable<Result<std::string>> download_verified_asset(const ToolHttp& net, std::string api_url,
                                                                    std::string asset_name);

// Downloads and verifies the asset, writes it to the destination's
// "download.tmp" companion, makes it 0755 and renames it over the
// destination in one step, so the destination is never touched before the
// replacement is ready. Errors: those of download_verified_asset, "Could not
// write verified binary", the system's text for the permission change,
// "Could not move verified binary into place".
boost::asio::awaitable<Result<void>> install_verified_binary(const ToolHttp& net, std::string api_url,
                                                             std::string asset_name, fs::path destination);

// Moves a binary that does not run to its "broken" companion (replacing an
// older one); returns that path.
Result<fs::path> set_aside_broken(const fs::path& binary);


}  // namespace lk
