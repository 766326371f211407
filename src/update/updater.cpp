/*
 * Decides whether a manifest offers a newer version, and downloads, verifies and installs the
 * release it names. Requests run on the blocking pool while the coroutines wait; plain functions
 * interpret the responses. check() stores its result in offered_ under m_, and
 * download_and_install() starts from that offer, or from a new check when there is none. The
 * release is collected in memory, its signature is verified, and only then is a temporary file
 * written and renamed over the program.
 */
#include "update/updater.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>

#include "core/file_io.hpp"
#include <boost/asio/post.hpp>

#include "core/async_sync.hpp"
#include "core/http.hpp"
#include "update/minisign.hpp"

namespace lk {

namespace fs = std::filesystem;

// Fixed when the program is built, so a 32-bit x86 build reports "linux-i686" on a 64-bit machine
// too. The text has to equal a key under the manifest's "platforms" for an update to be found.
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

// False for empty text, and true for ASCII digits only, so a sign or a space is refused before any
// conversion.
bool numeric(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Gives at least one part, and an empty one between adjacent separators: "1..3" becomes "1", ""
// and "3", which lets the caller reject it. The parts are views into `s`.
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

std::optional<Version> parse_version(std::string_view text) {
  if (!text.empty() && (text.front() == 'v' || text.front() == 'V')) text.remove_prefix(1);
  // Build metadata goes first because it may hold a dash of its own: in "1.2.3+a-b" the "-b" must
  // not be taken for a pre-release.
  if (auto plus = text.find('+'); plus != std::string_view::npos) text = text.substr(0, plus);
  std::string_view pre;
  // Only the first dash separates, so "1.2.3-rc-1" has the pre-release "rc-1". A dash with nothing
  // after it makes the version invalid.
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    pre = text.substr(dash + 1);
    text = text.substr(0, dash);
    if (pre.empty()) return std::nullopt;
  }
  Version v;
  auto parts = split(text, '.');
  if (parts.size() != 3) return std::nullopt;
  for (auto part : parts) {
    // "0" passes but "01" does not.
    if (!numeric(part) || (part.size() > 1 && part.front() == '0')) return std::nullopt;
    unsigned long long n = 0;
    auto [ptr, ec] = std::from_chars(part.data(), part.data() + part.size(), n);
    // A number too large for the type is refused here rather than wrapped into a small one.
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

// Both versions need three core numbers, as parse_version() produces; the loop indexes them
// without looking at the size.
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
      // Numeric identifiers are compared as text, so their length cannot overflow anything: more
      // digits count as larger, and equal lengths go digit by digit. "9" therefore comes before
      // "10", which plain text order would reverse.
      if (a.pre[i].size() != b.pre[i].size()) return a.pre[i].size() < b.pre[i].size() ? -1 : 1;
      if (a.pre[i] != b.pre[i]) return a.pre[i] < b.pre[i] ? -1 : 1;
    } else if (an != bn) {
      return an ? -1 : 1;  // numeric identifiers sort first
    } else if (a.pre[i] != b.pre[i]) {
      return a.pre[i] < b.pre[i] ? -1 : 1;
    }
  }
  if (a.pre.size() == b.pre.size()) return 0;
  // With all shared identifiers equal, the shorter list comes first: 1.0.0-alpha is before
  // 1.0.0-alpha.1.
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
  // An equal or older version is a success without an offer. This is settled before the platform
  // is looked up, so a manifest that lacks this platform is an error only when it announces
  // something newer.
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
  // rfind() from position 0 tests just the start of the text. An empty address fails here as well.
  if (offer.url.rfind("https://", 0) != 0 && offer.url.rfind("http://", 0) != 0) {
    return make_error("The update's release address is not an http(s) address");
  }
  if (offer.signature.empty()) return make_error("The update's release has no signature");
  return std::optional<UpdateOffer>(std::move(offer));
}

// The new file is completed under a temporary name and then renamed, so `target` is either the old
// program or the whole new one. Failures up to and including the rename remove the temporary file
// and leave the old program in place.
Result<void> install_program_file(const fs::path& target, std::string_view bytes) {
  // A bare file name has no parent path; the current folder stands in for it. The temporary file
  // must share the target's folder because rename() cannot cross file systems.
  const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  std::string templ = (folder / ("." + target.filename().string() + ".update-XXXXXX")).string();
  // mkstemp() replaces the X's inside `templ`, which from here on holds the real name for the
  // later unlink and rename.
  int fd = ::mkstemp(templ.data());
  if (fd < 0) return make_error(os_error_text(errno));
  // The error number is passed in by value, before close() and unlink() can overwrite errno.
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
    // write() may take fewer bytes than asked, so the loop goes on from where it stopped.
    done += static_cast<std::size_t>(n);
  }
  struct stat st {};
  mode_t mode = 0755;
  // mkstemp() creates a file only its owner can read and write, so the mode has to be set. An old
  // program with 0640 gives 0751; without an old program it is 0755.
  if (::stat(target.c_str(), &st) == 0) mode = (st.st_mode & 07777) | 0111;
  if (::fchmod(fd, mode) != 0) return fail(errno);
  // The contents must reach the disk before the rename, or a crash could leave the program's name
  // on an incomplete file.
  if (::fsync(fd) != 0) return fail(errno);
  // fail() is not used from here on because it would close the descriptor a second time.
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(templ.c_str());
    return make_error(os_error_text(err));
  }
  if (::rename(templ.c_str(), target.c_str()) != 0) {
    int err = errno;
    ::unlink(templ.c_str());
    return make_error(os_error_text(err));
  }
  // Make the rename itself durable.
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // The new program is already in place, so a folder that cannot be opened or synced does not turn
  // the install into a failure.
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

// The pool is held by reference and must outlive the updater.
Updater::Updater(boost::asio::thread_pool& pool, UpdaterConfig config) : pool_(pool), config_(std::move(config)) {}

namespace {

// Everything that can be decided before a request, and what a response
// means, is kept out of the coroutines: they only wait.
Result<void> check_config(const UpdaterConfig& c) {
  if (c.endpoint.empty()) return make_error("The updater is not configured: no release manifest address");
  if (c.public_key.empty()) return make_error("The updater is not configured: no public key");
  // The key is parsed before the manifest request, so an unusable one is reported without
  // contacting the server. signature_of() parses it again when installing.
  auto key = parse_minisign_public_key(c.public_key);
  if (!key) return key.error().context("The updater's public key is not usable: " + key.error().message());
  return {};
}

Result<std::optional<UpdateOffer>> manifest_outcome(const Result<http::Response>& res, const UpdaterConfig& c) {
  if (!res) return res.error().context("Could not reach the update server: " + res.error().message());
  // 204 No Content means there is no update. It has no body, so it must be handled before the body
  // is read as a manifest.
  if (res.value().status == 204) return std::optional<UpdateOffer>();
  if (!res.value().success()) return make_error("The update server answered " + res.value().status_line());
  return read_update_manifest(res.value().body, c.current_version, c.platform);
}

// Holds the parsed key and signature. Nothing has been proved yet: that takes minisign_verify()
// and the downloaded bytes.
struct Verified {
  MinisignKey key;
  MinisignSignature signature;
};

// Runs before the download, so a malformed signature is reported without fetching the release.
Result<Verified> signature_of(const UpdateOffer& offer, const UpdaterConfig& c) {
  auto key = parse_minisign_public_key(c.public_key);
  if (!key) return key.error();
  auto sig = parse_minisign_signature(offer.signature);
  if (!sig) return sig.error().context("The update's signature is not usable: " + sig.error().message());
  return Verified{key.value(), sig.value()};
}

// `body` is the text gathered by the request's body sink, which is why it comes separately from
// the response.
Result<void> verify_and_install(const Result<http::Response>& res, const std::string& body, const Verified& v,
                                const fs::path& target) {
  if (!res) return res.error().context("Downloading the update failed: " + res.error().message());
  if (!res.value().success()) return make_error("Downloading the update failed: " + res.value().status_line());
  // Nothing is written before the release is known to be the signed one.
  auto ok = minisign_verify(v.key, v.signature, body);
  if (!ok) return ok.error().context("The update's signature does not verify: " + ok.error().message());
  auto installed = install_program_file(target, body);
  if (!installed) return installed.error().context("Failed to install the update: " + installed.error().message());
  return {};
}

// Runs the request on the blocking pool and waits for it without holding a
// runtime thread. (The updater does its own hop rather than fetch_async,
// which frees a response twice now and then under load.)
boost::asio::awaitable<Result<http::Response>> fetch_on_pool(boost::asio::thread_pool& pool, http::Request request) {
  struct Outcome {
    std::mutex m;
    std::optional<Result<http::Response>> response;
  };
  auto finished = AsyncEvent::create();
  auto outcome = std::make_shared<Outcome>();
  auto shared_request = std::make_shared<http::Request>(std::move(request));
  // The task holds its own references to the event, the result and the request, so they stay alive
  // until it ends, even if the waiting coroutine is gone by then.
  boost::asio::post(pool, [finished, outcome, shared_request] {
    Result<http::Response> r = http::fetch(*shared_request);
    {
      std::lock_guard lock(outcome->m);
      outcome->response.emplace(std::move(r));
    }
    // Must follow the storing of the response: the waiter reads the optional without checking that
    // it is filled.
    finished->set();
  });
  co_await finished->wait();
  std::lock_guard lock(outcome->m);
  Result<http::Response> out = std::move(*outcome->response);
  co_return out;
}

}  // namespace

boost::asio::awaitable<Result<std::optional<UpdateOffer>>> Updater::check() {
  Result<void> configured = check_config(config_);
  if (!configured.ok()) co_return configured.error();
  http::Request req;
  req.url = config_.endpoint;
  req.user_agent = "Larkspur/" + config_.current_version;
  req.headers = {{"Accept", "application/json"}};
  req.total_timeout = std::chrono::seconds(30);
  req.ca_file = config_.ca_file;
  // The proxy is asked for at each request, so a changed setting counts from the next one. Without
  // a function the request's own default stays.
  if (config_.proxy) req.proxy = config_.proxy();
  auto fetching = fetch_on_pool(pool_, std::move(req));
  Result<http::Response> res = co_await std::move(fetching);
  Result<std::optional<UpdateOffer>> offer = manifest_outcome(res, config_);
  // A failed check leaves the earlier offer standing, while a successful one replaces it, also
  // with nothing when no newer version exists.
  if (offer.ok()) {
    std::lock_guard lock(m_);
    offered_ = offer.value();
  }
  co_return offer;
}

boost::asio::awaitable<Result<std::optional<UpdateOffer>>> Updater::current_offer() {
  std::optional<UpdateOffer> known;
  {
    std::lock_guard lock(m_);
    known = offered_;
  }
  // Works on a copy taken under the lock, so no mutex is held across the wait in check().
  if (known) co_return known;
  auto checking = check();
  Result<std::optional<UpdateOffer>> checked = co_await std::move(checking);
  co_return checked;
}

// (g++ 12 can destroy a coroutine's local twice when locals of different
// blocks share the frame: the coroutines here keep every local that lives
// across a co_await at function scope.)
boost::asio::awaitable<Result<void>> Updater::download_and_install() {
  auto finding = current_offer();
  Result<std::optional<UpdateOffer>> found = co_await std::move(finding);
  if (!found.ok()) co_return found.error();
  // Refers into `found`, which lives until the coroutine ends, so the offer stays valid across the
  // download.
  const std::optional<UpdateOffer>& offer = found.value();
  if (!offer) co_return make_error("No update is available");
  Result<Verified> verified = signature_of(*offer, config_);
  if (!verified.ok()) co_return verified.error();

  http::Request req;
  req.url = offer->url;
  req.user_agent = "Larkspur/" + config_.current_version;
  req.ca_file = config_.ca_file;
  if (config_.proxy) req.proxy = config_.proxy();
  auto body = std::make_shared<std::string>();
  const std::size_t cap = config_.max_release_bytes;
  // Called while the request runs on the pool; the coroutine reads the body only after that has
  // finished. A chunk that would pass the cap is refused whole: with a cap of 100 and 90 bytes
  // held, 10 more fit and 11 do not.
  req.body_sink = [body, cap](const char* data, std::size_t n) {
    if (body->size() + n > cap) return false;
    body->append(data, n);
    return true;
  };
  auto fetching = fetch_on_pool(pool_, std::move(req));
  Result<http::Response> res = co_await std::move(fetching);
  // Hashing and writing a release take a moment on this thread; they run
  // only once the user asked for the update.
  co_return verify_and_install(res, *body, verified.value(), config_.target);
}

}  // namespace lk
