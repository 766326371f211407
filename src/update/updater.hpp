// The program's own updater: reads the release manifest at the configured
// address, offers a newer version, downloads the release for this platform,
// verifies its minisign signature with the configured public key before
// anything is written, and replaces the program file with one rename.
//
// Manifest:
//   {"version": "1.2.0", "notes": "...", "pub_date": "2025-01-31T12:00:00Z",
//    "platforms": {"linux-x86_64": {"url": "https://...", "signature": "<.minisig text>"}}}
#pragma once

#include <functional>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include "core/json_util.hpp"
#include "core/result.hpp"

namespace lk {

struct UpdaterConfig {
  std::string endpoint;        // the manifest's address; empty: not configured
  std::string public_key;      // minisign public key (Base64 of the key file); empty: not configured
  std::string current_version;
  std::string platform;        // the manifest's key for this machine, e.g. "linux-x86_64"
  std::filesystem::path target;  // the program file an install replaces
  std::optional<std::string> ca_file;
  std::size_t max_release_bytes = std::size_t{1} << 30;
  // The user's proxy at the moment of a request; empty or nothing: none.
  std::function<std::optional<std::string>()> proxy;
};

// "linux-x86_64", "linux-aarch64", ...
std::string updater_platform_key();

struct UpdateOffer {
  std::string version;
  std::string current_version;
  std::string date;
  std::string body;
  std::string url;
  std::string signature;

  // What the page gets: {version, currentVersion, date, body}.
  ojson to_json() const;
};

// Semantic versions ("1.2.3", "v1.2.3-beta.1+build"); nothing when not one.
struct Version {
  std::vector<unsigned long long> core;  // major, minor, patch
  std::vector<std::string> pre;          // pre-release identifiers
};
std::optional<Version> parse_version(std::string_view text);
int compare_versions(const Version& a, const Version& b);  // <0, 0, >0

// The offer in a manifest text, nothing when its version is not newer than
// `current`, an error when the manifest cannot be read.
Result<std::optional<UpdateOffer>> read_update_manifest(std::string_view text, std::string_view current,
                                                        std::string_view platform);

// Writes `bytes` next to `target` and renames it over `target`, keeping the
// program's permission bits (and making it executable).
Result<void> install_program_file(const std::filesystem::path& target, std::string_view bytes);

class Updater {
 public:
  Updater(boost::asio::thread_pool& pool, UpdaterConfig config);

  // The offer when a newer release exists, nothing otherwise.
  boost::asio::awaitable<Result<std::optional<UpdateOffer>>> check();
  // Downloads, verifies and installs the release last offered (checking first
  // when nothing was offered yet).
  boost::asio::awaitable<Result<void>> download_and_install();

  const UpdaterConfig& config() const { return config_; }

 private:
  boost::asio::awaitable<Result<std::optional<UpdateOffer>>> current_offer();

  boost::asio::thread_pool& pool_;
  UpdaterConfig config_;
  std::mutex m_;
  std::optional<UpdateOffer> offered_;
};

}  // namespace lk
