/*
 * Finds, verifies and installs a newer release of the program. A check fetches the manifest,
 * compares its version with the running one and stores the resulting offer under the mutex; an
 * install takes that stored offer, or runs a check itself when there is none. The release is
 * gathered in memory, its signature is verified over those same bytes, and only then are they
 * written beside the target and renamed over it. Network and disk work goes through the thread
 * pool.
 */
#include "platform/updater.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>

#include "core/file_io.hpp"
#include "core/http.hpp"
#include "core/runtime.hpp"
#include "platform/minisign.hpp"

namespace lk {

namespace fs = std::filesystem;

// Chosen when the program is compiled, in the form that names an entry under the manifest's
// "platforms".
std::string updater_platform_key() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#elif defined(__i386__)
  return "linux-i686";
#else
  return "linux-unknown";
#endif
}

ojson UpdateOffer::to_json() const {
  ojson o = ojson::object();
  o["version"] = version;
  o["currentVersion"] = current_version;
  o["date"] = date;
  o["body"] = body;
  return o;
}

namespace {

bool numeric(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Keeps empty parts, so "1..2" gives "1", "" and "2", and an empty text gives one empty part;
// parse_version relies on this to reject stray dots. The views point into the caller's text.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  for (;;) {
    auto p = s.find(sep);
    parts.push_back(s.substr(0, p));
    if (p == std::string_view::npos) break;
    s.remove_prefix(p + 1);
  }
  return parts;
}

}  // namespace

// "v1.2.3-beta.1+x86" gives core 1, 2, 3 and pre "beta", "1". Build metadata is cut off before the
// dash is looked for, so "1.0.0+a-b" is a plain release and not a pre-release.
std::optional<Version> parse_version(std::string_view text) {
  if (!text.empty() && (text.front() == 'v' || text.front() == 'V')) text.remove_prefix(1);
  if (auto plus = text.find('+'); plus != std::string_view::npos) text = text.substr(0, plus);
  std::string_view pre;
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    pre = text.substr(dash + 1);
    text = text.substr(0, dash);
    if (pre.empty()) return std::nullopt;
  }
  Version v;
  auto parts = split(text, '.');
  if (parts.size() != 3) return std::nullopt;
  for (auto part : parts) {
    // A lone "0" is accepted but "01" is not.
    if (!numeric(part) || (part.size() > 1 && part.front() == '0')) return std::nullopt;
    unsigned long long n = 0;
    auto [ptr, ec] = std::from_chars(part.data(), part.data() + part.size(), n);
    // A number too large for unsigned long long ends here as well, so it is rejected and not
    // wrapped.
    if (ec != std::errc() || ptr != part.data() + part.size()) return std::nullopt;
    v.core.push_back(n);
  }
  if (!pre.empty()) {
    for (auto id : split(pre, '.')) {
      if (id.empty()) return std::nullopt;
      v.pre.emplace_back(id);
    }
  }
  return v;
}

// Returns -1, 0 or 1. Both versions must hold three core numbers, which parse_version ensures; the
// loop does not check.
int compare_versions(const Version& a, const Version& b) {
  for (std::size_t i = 0; i < 3; ++i) {
    if (a.core[i] != b.core[i]) return a.core[i] < b.core[i] ? -1 : 1;
  }
  // A pre-release comes before its release.
  if (a.pre.empty() || b.pre.empty()) return a.pre.empty() == b.pre.empty() ? 0 : (a.pre.empty() ? 1 : -1);
  for (std::size_t i = 0; i < std::min(a.pre.size(), b.pre.size()); ++i) {
    const bool an = numeric(a.pre[i]);
    const bool bn = numeric(b.pre[i]);
    if (an && bn) {
      // Compared as digit strings, so length cannot overflow anything: "9" comes before "10"
      // because it is shorter, and equal lengths compare digit by digit.
      if (a.pre[i].size() != b.pre[i].size()) return a.pre[i].size() < b.pre[i].size() ? -1 : 1;
      if (a.pre[i] != b.pre[i]) return a.pre[i] < b.pre[i] ? -1 : 1;
    } else if (an != bn) {
      return an ? -1 : 1;  // numeric identifiers sort first
    } else if (a.pre[i] != b.pre[i]) {
      return a.pre[i] < b.pre[i] ? -1 : 1;
    }
  }
  // All shared identifiers are equal, so the longer list is the later version: "beta" comes before
  // "beta.1".
  if (a.pre.size() == b.pre.size()) return 0;
  return a.pre.size() < b.pre.size() ? -1 : 1;
}

Result<std::optional<UpdateOffer>> read_update_manifest(std::string_view text, std::string_view current,
                                                        std::string_view platform) {
  auto doc = parse_json(text);
  if (!doc || !doc->is_object()) return make_error("The update manifest is not a JSON object");
  auto version_text = json_opt_str(*doc, "version");
  if (!version_text) return make_error("The update manifest has no version");
  auto offered = parse_version(*version_text);
  if (!offered) return make_error("The update manifest's version is not a version: " + *version_text);
  auto running = parse_version(current);
  if (!running) return make_error("The running version is not a version: " + std::string(current));
  // An equal or older version ends here as no offer, before the platform entry is looked at, so a
  // program that is up to date gets no error when its platform is absent from the manifest.
  if (compare_versions(*offered, *running) <= 0) return std::optional<UpdateOffer>();

  const json* platforms = json_member(*doc, "platforms");
  const json* entry = platforms != nullptr ? json_member(*platforms, platform) : nullptr;
  if (entry == nullptr || !entry->is_object()) {
    return make_error("The update has no release for " + std::string(platform));
  }
  UpdateOffer offer;
  offer.version = *version_text;
  offer.current_version = std::string(current);
  offer.date = json_str(*doc, "pub_date");
  offer.body = json_str(*doc, "notes");
  offer.url = json_str(*entry, "url");
  offer.signature = json_str(*entry, "signature");
  if (offer.url.rfind("https://", 0) != 0 && offer.url.rfind("http://", 0) != 0) {
    return make_error("The update's release address is not an http(s) address");
  }
  if (offer.signature.empty()) return make_error("The update's release has no signature");
  return std::optional<UpdateOffer>(std::move(offer));
}

Result<void> install_program_file(const fs::path& target, std::string_view bytes) {
  const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  // The temporary file sits in the target's own folder because rename cannot cross file systems.
  // mkstemp replaces the X's in place, so templ afterwards holds the real name.
  std::string templ = (folder / ("." + target.filename().string() + ".update-XXXXXX")).string();
  int fd = ::mkstemp(templ.data());
  if (fd < 0) return make_error(os_error_text(errno));
  // err is passed by value, so errno is read before close and unlink can overwrite it.
  auto fail = [&](int err) -> Result<void> {
    ::close(fd);
    ::unlink(templ.c_str());
    return make_error(os_error_text(err));
  };
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    // write may take fewer bytes than asked, so the loop continues from what was stored.
    done += static_cast<std::size_t>(n);
  }
  struct stat st {};
  mode_t mode = 0755;
  // mkstemp creates the file readable and writable by its owner only, so the mode has to be set.
  // An existing target's mode is kept with execute bits added: 0644 becomes 0755.
  if (::stat(target.c_str(), &st) == 0) mode = (st.st_mode & 07777) | 0111;
  if (::fchmod(fd, mode) != 0) return fail(errno);
  // The contents must reach the disk before the rename; otherwise a crash could leave the target's
  // name on an incomplete file.
  if (::fsync(fd) != 0) return fail(errno);
  // The fail helper is not used from here on, since it would close the descriptor a second time.
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(templ.c_str());
    return make_error(os_error_text(err));
  }
  // Replaces the target in one step: anyone opening it finds either the old file or the new one,
  // and a running program keeps its old file.
  if (::rename(templ.c_str(), target.c_str()) != 0) {
    int err = errno;
    ::unlink(templ.c_str());
    return make_error(os_error_text(err));
  }
  // Make the rename itself durable.
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

Updater::Updater(boost::asio::thread_pool& pool, UpdaterConfig config) : pool_(pool), config_(std::move(config)) {}

boost::asio::awaitable<Result<std::optional<UpdateOffer>>> Updater::check() {
  if (config_.endpoint.empty()) co_return make_error("The updater is not configured: no release manifest address");
  if (config_.public_key.empty()) co_return make_error("The updater is not configured: no public key");
  // Checked before any request, so an unusable key is reported at once and not after a download.
  if (auto key = parse_minisign_public_key(config_.public_key); !key) {
    co_return key.error().context("The updater's public key is not usable: " + key.error().message());
  }
  http::Request req;
  req.url = config_.endpoint;
  req.user_agent = "Larkspur/" + config_.current_version;
  req.headers = {{"Accept", "application/json"}};
  req.total_timeout = std::chrono::seconds(30);
  req.ca_file = config_.ca_file;
  auto res = co_await http::fetch_async(pool_, req);
  if (!res) co_return res.error().context("Could not reach the update server: " + res.error().message());
  if (res->status == 204) co_return std::optional<UpdateOffer>();
  if (!res->success()) co_return make_error("The update server answered " + res->status_line());
  auto offer = read_update_manifest(res->body, config_.current_version, config_.platform);
  if (!offer) co_return offer.error();
  {
    // The lock covers only the assignment and is released before the coroutine returns. A manifest
    // with nothing newer stores an empty optional, which clears an earlier offer.
    std::lock_guard lock(m_);
    offered_ = offer.value();
  }
  co_return offer;
}

boost::asio::awaitable<Result<void>> Updater::download_and_install() {
  std::optional<UpdateOffer> offer;
  {
    // Copied out so that the lock is not held across a co_await, where the coroutine may resume on
    // another thread; check also takes this mutex.
    std::lock_guard lock(m_);
    offer = offered_;
  }
  if (!offer) {
    auto checked = co_await check();
    if (!checked) co_return checked.error();
    offer = checked.value();
  }
  if (!offer) co_return make_error("No update is available");
  auto key = parse_minisign_public_key(config_.public_key);
  if (!key) co_return key.error();
  auto sig = parse_minisign_signature(offer->signature);
  if (!sig) co_return sig.error().context("The update's signature is not usable: " + sig.error().message());

  http::Request req;
  req.url = offer->url;
  req.user_agent = "Larkspur/" + config_.current_version;
  req.ca_file = config_.ca_file;
  auto body = std::make_shared<std::string>();
  const std::size_t cap = config_.max_release_bytes;
  req.body_sink = [body, cap](const char* data, std::size_t n) {
    // Tested before appending, so the body never grows past the cap: with a cap of 100 and 90
    // bytes held, a piece of 10 is taken and one of 11 refused.
    if (body->size() + n > cap) return false;
    body->append(data, n);
    return true;
  };
  auto res = co_await http::fetch_async(pool_, req);
  if (!res) co_return res.error().context("Downloading the update failed: " + res.error().message());
  if (!res->success()) co_return make_error("Downloading the update failed: " + res->status_line());

  // Nothing is written before the release is known to be the signed one.
  if (auto ok = minisign_verify(*key, *sig, *body); !ok) {
    co_return ok.error().context("The update's signature does not verify: " + ok.error().message());
  }
  const fs::path target = config_.target;
  // The task owns its copy of the path and a share of the body, and writes the very bytes that
  // were verified.
  auto installed = co_await run_blocking(pool_, [target, body] { return install_program_file(target, *body); });
  if (!installed) co_return installed.error().context("Failed to install the update: " + installed.error().message());
  co_return Result<void>{};
}

}  // namespace lk
