/*
 * Watches YouTube playlists and channels and queues the videos not seen before as downloads. A new
 * subscription, a check on request and a scheduled check all end in apply_listing(), which hands
 * requests to Downloads, updates the seen ids and the check time, saves the list and sends the
 * event. Listings run one at a time under listing_lock_, taken before m_; m_ guards the
 * subscriptions, the interval and the wake event, and is not held across a co_await. Work that
 * stop() must wait for counts itself through LiveTask, so stop() belongs before the runtime ends.
 */
#include "downloads/subscriptions.hpp"

#include <algorithm>
#include <cmath>
#include <random>
#include <stdexcept>
#include <unordered_set>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/confined_dirs.hpp"
#include "core/file_io.hpp"
#include "core/log.hpp"
#include "core/paths.hpp"
#include "core/regex.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"
#include "discovery/link_rules.hpp"
#include "downloads/download_record.hpp"

namespace lk {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace asio::experimental::awaitable_operators;

namespace {

using Clock = std::chrono::system_clock;

constexpr int kFileVersion = 1;
constexpr std::string_view kKindPlaylist = "playlist";
constexpr std::string_view kKindChannel = "channel";

// Used for playlist ids as well as video ids. The narrow alphabet lets an id go into a link or a
// request id without escaping.
bool plain_video_id(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

std::string new_subscription_id() {
  static constexpr char kHex[] = "0123456789abcdef";
  std::random_device rd;
  std::string id;
  // Twelve draws of one hex digit give 48 random bits; 16 divides the generator's range, so the
  // modulo favours no digit.
  for (int i = 0; i < 12; ++i) id += kHex[rd() % 16];
  return id;
}

// The playlist a YouTube link names ("list=" in its query), if any.
std::optional<std::string> list_parameter(std::string_view link) {
  const auto q = link.find('?');
  if (q == std::string_view::npos) return std::nullopt;
  std::string_view query = link.substr(q + 1);
  // The fragment is cut first, so "v=abc&list=PL1#t" yields "PL1". The first "list=" decides: if
  // its id is not plain, a later one is not tried.
  query = query.substr(0, query.find('#'));
  while (!query.empty()) {
    const auto amp = query.find('&');
    std::string_view part = query.substr(0, amp);
    if (part.starts_with("list=")) {
      std::string_view id = part.substr(5);
      if (plain_video_id(id)) return std::string(id);
      return std::nullopt;
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

bool youtube_host(std::string_view link) {
  // A video link's host rules are those of every YouTube link.
  std::string_view rest = link;
  if (auto scheme = rest.find("://"); scheme != std::string_view::npos) rest = rest.substr(scheme + 3);
  std::string host(rest.substr(0, rest.find_first_of("/?#")));
  // User information before an "@" and a port after ":" are not part of the host name that is
  // compared; a link without a scheme is accepted too.
  if (auto at = host.rfind('@'); at != std::string::npos) host = host.substr(at + 1);
  host = ascii_lower(host.substr(0, host.find(':')));
  return std::find(VIDEO_SITE_HOSTS.begin(), VIDEO_SITE_HOSTS.end(), host) != VIDEO_SITE_HOSTS.end();
}

// What a link is to watch: its kind, its key and the link that is listed.
struct WatchedLink {
  // Points at one of the constants above, so the view stays valid after the link it came from is
  // gone.
  std::string_view kind;
  // Prefixed with the kind, so a playlist and a channel with the same id stay distinct.
  std::string key;
  std::string url;
};

std::optional<WatchedLink> watched_link(std::string_view link) {
  // Channels are tried first; after that, a YouTube link with a "list=" counts as a playlist, even
  // one that opens a video inside it. The listed link is rebuilt from the id alone, so other
  // parameters of the given link do not reach yt-dlp.
  if (auto channel = channel_link(link)) return WatchedLink{kKindChannel, "channel:" + channel->key, channel->videos_url};
  if (!youtube_host(link)) return std::nullopt;
  if (auto list = list_parameter(link)) {
    return WatchedLink{kKindPlaylist, "playlist:" + *list,
                       "https://" + std::string(YOUTUBE_WEB_HOST) + "/playlist?list=" + *list};
  }
  return std::nullopt;
}

// The title filter compiled as it is used.
std::unique_ptr<Regex> compile_filter(std::string_view filter, std::string* error) {
  // `error` may be null when the caller only needs to know whether the filter compiles; a null
  // result is the failure either way.
  if (filter.size() > kMaxTitleFilterBytes) {
    if (error) *error = "The title filter is too long (at most " + std::to_string(kMaxTitleFilterBytes) + " characters)";
    return nullptr;
  }
  if (!is_valid_utf8(filter)) {
    if (error) *error = "The title filter is not valid text";
    return nullptr;
  }
  try {
    // The prefix makes the whole filter ignore case.
    return std::make_unique<Regex>("(?i)" + std::string(filter));
  } catch (const std::logic_error& e) {
    if (error) {
      std::string why = e.what();
      // Keeps only the part after the last ": ", so "a: b: c" is reported as "c".
      if (auto colon = why.rfind(": "); colon != std::string::npos) why = why.substr(colon + 2);
      *error = "The title filter is not a valid regular expression: " + why;
    }
    return nullptr;
  }
}

template <class J>
std::optional<std::string> text_member(const J& j, std::string_view key) {
  const J* m = json_member(j, key);
  // A null counts as absent, which is how the optional members written as null are read back as
  // none.
  if (m == nullptr || !m->is_string()) return std::nullopt;
  return m->template get<std::string>();
}

std::optional<Subscription> subscription_from(const ojson& j) {
  if (!j.is_object()) return std::nullopt;
  Subscription s;
  // Each of these must be present as text or the whole record is refused. An empty title, key,
  // format or quality passes here; id, link, folder and kind are checked further below.
  for (auto [key, out] : {std::pair{"id", &s.id}, {"url", &s.url}, {"title", &s.title}, {"kind", &s.kind},
                          {"key", &s.key}, {"format", &s.options.format}, {"quality", &s.options.quality},
                          {"outputPath", &s.options.output_path}}) {
    auto v = text_member(j, key);
    if (!v) return std::nullopt;
    *out = std::move(*v);
  }
  if (s.id.empty() || s.url.empty() || s.options.output_path.empty()) return std::nullopt;
  if (s.kind != kKindPlaylist && s.kind != kKindChannel) return std::nullopt;
  s.list_id = text_member(j, "listId");
  s.options.audio_quality = text_member(j, "audioQuality");
  s.options.embed_thumbnail = json_bool(j, "embedThumbnail", true);
  s.options.embed_metadata = json_bool(j, "embedMetadata", true);
  s.options.square_cover = json_bool(j, "squareCover", true);
  s.only_new = json_bool(j, "onlyNew", true);
  s.title_filter = text_member(j, "titleFilter");
  // The subscription outlives a filter that no longer compiles: only the filter is dropped, so
  // apply_listing() can count on a loaded filter compiling.
  if (s.title_filter && !compile_filter(*s.title_filter, nullptr)) s.title_filter.reset();
  s.paused = json_bool(j, "paused", false);
  auto created = parse_rfc3339_utc(json_str(j, "createdAt"));
  // An unreadable creation time becomes the time of loading. It affects the schedule only while
  // there is no last check.
  s.created_at = created.value_or(Clock::now());
  if (auto last = text_member(j, "lastCheck")) s.last_check = parse_rfc3339_utc(*last);
  s.last_error = text_member(j, "lastError");
  if (const ojson* seen = json_member(j, "seenIds"); seen != nullptr && seen->is_array()) {
    s.seen.reserve(seen->size());
    for (const auto& id : *seen) {
      // Entries that are not plain ids are skipped one by one; the rest of the seen list is kept.
      if (id.is_string() && plain_video_id(id.get_ref<const std::string&>())) s.seen.push_back(id.get<std::string>());
    }
  }
  return s;
}

// Holds a check or the schedule open; stop() waits until none is.
}  // namespace

// Entry is refused once stopping_ is set, decided under the same mutex as the count, so stop()
// cannot find zero and then gain a task. Whoever creates one must test entered() and return when
// it is false.
struct Subscriptions::LiveTask {
  explicit LiveTask(Subscriptions& s) : s_(&s) {
    std::lock_guard lk(s.live_m_);
    if (s.stopping_) {
      s_ = nullptr;
      return;
    }
    ++s.live_;
  }
  ~LiveTask() {
    if (!s_) return;
    std::lock_guard lk(s_->live_m_);
    // Notified with the mutex held, so the waiter in stop() cannot go on before this destructor
    // has finished with the condition variable.
    if (--s_->live_ == 0) s_->live_cv_.notify_all();
  }
  // A copy would count one entry down twice.
  LiveTask(const LiveTask&) = delete;
  LiveTask& operator=(const LiveTask&) = delete;
  bool entered() const { return s_ != nullptr; }

 private:
  // Null when entry was refused, so the destructor then leaves the count alone.
  Subscriptions* s_;
};

double subscription_check_hours(const json& settings) {
  const json* v = json_member(settings, "subscriptionCheckHours");
  if (v == nullptr || !v->is_number()) return kDefaultCheckHours;
  const double h = v->get<double>();
  // A value outside the range is replaced by the default, not clamped to the nearest limit.
  if (!std::isfinite(h) || h <= 0 || h > kMaxCheckHours) return kDefaultCheckHours;
  return h;
}

Result<void> check_title_filter(std::string_view filter) {
  std::string error;
  if (!compile_filter(filter, &error)) return make_error(error);
  return {};
}

// Works out which ids stay remembered after a check. With before {a, b, x}, listed {c, a, b} and
// taken {c}, a limit of 4 gives c, a, b, x and a limit of 3 drops x. A listed id that is neither
// seen before nor taken is left out, so the next check treats it as new.
std::vector<std::string> seen_after_listing(const std::vector<std::string>& before,
                                            const std::vector<std::string>& listed,
                                            const std::unordered_set<std::string>& taken, std::size_t limit) {
  const std::unordered_set<std::string> was_seen(before.begin(), before.end());
  std::unordered_set<std::string> placed;
  std::vector<std::string> next;
  next.reserve(std::min(before.size() + taken.size(), std::max(limit, listed.size())));
  // The limit does not apply to ids still listed: forgetting one of them would make the next check
  // queue it again.
  for (const auto& v : listed) {
    if ((was_seen.count(v) || taken.count(v)) && placed.insert(v).second) next.push_back(v);
  }
  const std::unordered_set<std::string> in_listing(listed.begin(), listed.end());
  for (const auto& v : before) {
    // Only ids no longer listed are cut. They keep their earlier order, so those at the end of the
    // old list go first.
    if (next.size() >= limit) break;
    if (!in_listing.count(v) && placed.insert(v).second) next.push_back(v);
  }
  return next;
}

namespace {

// What the stored form and the record a page gets have in common.
ojson shared_fields(const Subscription& s) {
  ojson j = ojson::object();
  j["id"] = s.id;
  j["url"] = s.url;
  j["title"] = s.title;
  j["kind"] = s.kind;
  j["format"] = s.options.format;
  j["quality"] = s.options.quality;
  j["audioQuality"] = json_or_null(s.options.audio_quality);
  j["embedThumbnail"] = s.options.embed_thumbnail;
  j["embedMetadata"] = s.options.embed_metadata;
  j["squareCover"] = s.options.square_cover;
  j["outputPath"] = s.options.output_path;
  j["onlyNew"] = s.only_new;
  j["titleFilter"] = json_or_null(s.title_filter);
  j["paused"] = s.paused;
  j["lastCheck"] = s.last_check ? ojson(rfc3339_utc(*s.last_check)) : ojson(nullptr);
  j["lastError"] = json_or_null(s.last_error);
  return j;
}

}  // namespace

std::string serialize_subscriptions(const std::vector<Subscription>& subs) {
  ojson list = ojson::array();
  for (const auto& s : subs) {
    ojson j = shared_fields(s);
    // From here on the members exist only in the file; a page gets the number of seen ids instead
    // of the ids.
    j["key"] = s.key;
    j["listId"] = json_or_null(s.list_id);
    j["createdAt"] = rfc3339_utc(s.created_at);
    ojson seen = ojson::array();
    for (const auto& id : s.seen) seen.push_back(id);
    j["seenIds"] = std::move(seen);
    list.push_back(std::move(j));
  }
  ojson file = ojson::object();
  file["version"] = kFileVersion;
  file["subscriptions"] = std::move(list);
  // With `replace`, invalid UTF-8 in a title becomes a replacement character; the default handler
  // would throw and nothing would be saved.
  return file.dump(1, ' ', false, ojson::error_handler_t::replace);
}

Result<std::vector<Subscription>> parse_subscriptions(std::string_view text) {
  ojson file;
  try {
    file = ojson::parse(text);
  } catch (const std::exception& e) {
    return make_error(std::string("not JSON: ") + e.what());
  }
  const ojson* list = json_member(file, "subscriptions");
  if (!file.is_object() || list == nullptr || !list->is_array()) return make_error("no subscription list in it");
  std::vector<Subscription> out;
  std::unordered_set<std::string> ids;
  for (const auto& j : *list) {
    auto s = subscription_from(j);
    // A record that cannot be read, or repeats an earlier id, is skipped without giving up the
    // rest of the file; of two equal ids the first stays.
    if (!s || !ids.insert(s->id).second) continue;
    out.push_back(std::move(*s));
  }
  return out;
}

std::optional<fs::path> Subscriptions::file_beside(const std::optional<fs::path>& downloads_file) {
  // When the download list is kept in memory only, the subscriptions are too.
  if (!downloads_file) return std::nullopt;
  return downloads_file->parent_path() / "subscriptions.json";
}

Subscriptions::Subscriptions(Runtime& runtime, std::shared_ptr<EventSink> events, std::shared_ptr<Downloads> downloads,
                             Lister lister, Config config)
    : runtime_(runtime),
      events_(std::move(events)),
      downloads_(std::move(downloads)),
      lister_(std::move(lister)),
      config_(std::move(config)),
      check_hours_(config_.check_hours) {}

std::shared_ptr<Subscriptions> Subscriptions::create(Runtime& runtime, std::shared_ptr<EventSink> events,
                                                     std::shared_ptr<Downloads> downloads, Lister lister,
                                                     Config config) {
  std::shared_ptr<Subscriptions> s(
      new Subscriptions(runtime, std::move(events), std::move(downloads), std::move(lister), std::move(config)));
  // load() fills subs_ without taking m_, which holds only because no one else has the object yet.
  s->load();
  return s;
}

void Subscriptions::load() {
  if (!config_.file) return;
  std::error_code ec;
  // No file is the normal first start, so it is neither logged nor renamed.
  if (!fs::exists(*config_.file, ec)) return;
  auto text = read_file(*config_.file);
  std::string reason;
  if (text) {
    auto parsed = parse_subscriptions(text.value());
    if (parsed) {
      subs_ = std::move(parsed).value();
      return;
    }
    reason = parsed.error().message();
  } else {
    reason = text.error().message();
  }
  // The unreadable file is moved aside because the next save() would otherwise write over it.
  fs::path bad = *config_.file;
  bad += ".bad";
  fs::rename(*config_.file, bad, ec);
  log_line(log_prefix::app, "subscriptions.json could not be read (" + reason + "); renamed to " + bad.string() +
                                (ec ? " failed: " + ec.message() : "") + "; starting with no subscriptions");
}

Result<void> Subscriptions::save() {
  if (!config_.file) return {};
  // Taken before the snapshot and held until the write is done, so overlapping saves reach the
  // disk in the order of their snapshots and an older text cannot replace a newer one. m_ is held
  // only while serializing, so readers do not wait for the disk.
  std::lock_guard file_lock(file_m_);
  std::string text;
  {
    std::lock_guard lk(m_);
    text = serialize_subscriptions(subs_);
  }
  std::error_code ec;
  // A failure here is not examined, because the write that follows then fails and reports it.
  fs::create_directories(config_.file->parent_path(), ec);
  auto written = write_file_atomic(*config_.file, text);
  if (!written) {
    log_line(log_prefix::app, "could not write subscriptions.json: " + written.error().message());
    return make_error("Could not save the subscriptions: " + written.error().message());
  }
  return {};
}

// Call with m_ held, since it reads check_hours_. The time is computed anew at each call, so a
// changed interval applies at once: added at 10:00, never checked and with an interval of 0.5, a
// subscription is due at 10:30.
std::optional<Clock::time_point> Subscriptions::next_check_of(const Subscription& s) const {
  if (s.paused) return std::nullopt;
  const auto every = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double, std::ratio<3600>>(check_hours_));
  return s.last_check.value_or(s.created_at) + every;
}

ojson Subscriptions::record_of(const Subscription& s) const {
  ojson j = shared_fields(s);
  const auto next = next_check_of(s);
  j["nextCheck"] = next ? ojson(rfc3339_utc(*next)) : ojson(nullptr);
  j["seen"] = s.seen.size();
  return j;
}

// The folder made whole as a download's is: on a server, found inside the
// served folder; else relative to where Larkspur runs.
Result<std::string> Subscriptions::settle_folder(const std::string& folder) const {
  if (folder.empty()) return make_error(std::string(kNoDownloadFolder));
  if (config_.confined_to) {
    auto inside = folder_inside(*config_.confined_to, folder);
    if (!inside) return make_error(std::string(kOutsideServedFolder));
    return path_text(*inside);
  }
  // Stored whole, so that the folder stays the same when a later session runs from another
  // directory.
  if (folder.front() != '/') return path_text(fs::absolute(fs::path(folder)));
  return folder;
}

// schedule() swaps wake_ under m_, so the pointer is copied under it and the event set afterwards.
// Callers must have released m_, because the mutex is not recursive.
void Subscriptions::wake() {
  std::shared_ptr<AsyncEvent> w;
  {
    std::lock_guard lk(m_);
    w = wake_;
  }
  w->set();
}

void Subscriptions::set_check_hours(double hours) {
  {
    std::lock_guard lk(m_);
    if (hours == check_hours_) return;
    check_hours_ = hours;
  }
  wake();
}

std::size_t Subscriptions::size() const {
  std::lock_guard lk(m_);
  return subs_.size();
}

ojson Subscriptions::list() const {
  std::lock_guard lk(m_);
  ojson out = ojson::array();
  for (const auto& s : subs_) out.push_back(record_of(s));
  return out;
}

// The listing, abandoned (and its yt-dlp killed) when shutdown begins.
asio::awaitable<Result<PlaylistInfo>> Subscriptions::listing(std::string url, std::optional<std::uint32_t> first) {
  auto stop = stop_;
  auto listed = lister_(std::move(url), first);
  auto stopped = stop->wait();
  // The first side to finish cancels the other; index 1 means the stop event won, index 0 holds
  // the listing's result.
  auto either = std::move(listed) || std::move(stopped);
  auto first_done = co_await std::move(either);
  if (first_done.index() == 1) co_return make_error("Larkspur is closing");
  co_return std::move(std::get<0>(first_done));
}

asio::awaitable<Result<ojson>> Subscriptions::add(SubscriptionRequest req) {
  auto self = shared_from_this();
  // Declared after `self` and so destroyed before it: the count goes down while the object is
  // certainly still alive.
  LiveTask live(*this);
  if (!live.entered()) co_return make_error("Larkspur is closing");
  const std::optional<WatchedLink> link = watched_link(req.url);
  if (!link) co_return make_error("This link is not a YouTube playlist or channel");
  if (req.title_filter && req.title_filter->empty()) req.title_filter.reset();
  if (req.title_filter) {
    if (auto ok = check_title_filter(*req.title_filter); !ok) co_return ok.error();
  }
  auto folder = settle_folder(req.options.output_path);
  if (!folder) co_return folder.error();
  req.options.output_path = folder.value();

  // Everything that can be refused cheaply was checked before this point. The lock stays held
  // through apply_listing(), and it makes a second add of the same playlist wait until the first
  // is stored, where the duplicate check finds it.
  auto permit = co_await listing_lock_.lock();
  // A channel lists its newest uploads first, so its first entries are enough to find what is new;
  // for a playlist no bound is passed.
  const std::optional<std::uint32_t> first =
      link->kind == kKindChannel ? std::optional<std::uint32_t>(kChannelListingEntries) : std::nullopt;
  auto listing_run = listing(link->url, first);
  Result<PlaylistInfo> listed = co_await std::move(listing_run);
  if (!listed) co_return make_error("Could not list this link: " + std::string(trim_unicode(listed.error().message())));
  PlaylistInfo& info = listed.value();

  Subscription s;
  s.id = new_subscription_id();
  s.url = link->url;
  s.kind = std::string(link->kind);
  // The listing's own id names the same playlist or channel whichever way it was linked.
  s.key = info.id.empty() ? link->key : std::string(link->kind) + ":" + info.id;
  if (!info.id.empty()) s.list_id = info.id;
  s.title = info.title;
  // A channel's listing is titled "<channel> - Videos": the channel's name is its title.
  if (s.kind == kKindChannel && !info.uploader.empty() && info.uploader != "Unknown") s.title = info.uploader;
  s.options = req.options;
  s.only_new = req.only_new;
  s.title_filter = req.title_filter;
  s.created_at = Clock::now();
  {
    std::lock_guard lk(m_);
    for (const auto& other : subs_) {
      // The link's own key is compared as well, because a subscription whose listing gave no id is
      // stored under that key.
      if (other.key == s.key || other.key == link->key) co_return make_error("Already watching " + other.title);
    }
    // Stored before the first check, since apply_listing() finds the entry by its id and keeps the
    // seen ids in it.
    subs_.push_back(s);
  }
  // The first check, from this listing: every entry seen (only later
  // uploads are downloaded), or every entry queued.
  auto applying = apply_listing(s, std::move(listed), s.only_new);
  (void)co_await std::move(applying);
  // Released before the wake, so a check that the schedule starts now does not have to wait for
  // this call.
  permit.release();
  wake();
  std::lock_guard lk(m_);
  // Looked up again because apply_listing() changed the stored entry, not the local copy, and a
  // remove() may have run during the waits.
  auto it = std::find_if(subs_.begin(), subs_.end(), [&](const Subscription& x) { return x.id == s.id; });
  if (it == subs_.end()) co_return make_error("The subscription was removed meanwhile");
  co_return record_of(*it);
}

asio::awaitable<Result<ojson>> Subscriptions::update(SubscriptionChanges c) {
  auto self = shared_from_this();
  std::optional<std::string> folder;
  if (c.output_path) {
    auto settled = settle_folder(*c.output_path);
    if (!settled) co_return settled.error();
    folder = settled.value();
  }
  // The outer optional says whether the filter changes at all, the inner one what it becomes; an
  // empty text therefore means removing the filter, not leaving it.
  if (c.title_filter && *c.title_filter && (*c.title_filter)->empty()) c.title_filter = std::optional<std::string>{};
  if (c.title_filter && *c.title_filter) {
    if (auto ok = check_title_filter(**c.title_filter); !ok) co_return ok.error();
  }
  if (c.format && c.format->empty()) co_return make_error("The format must not be empty");
  if (c.quality && c.quality->empty()) co_return make_error("The quality must not be empty");
  ojson record;
  {
    // Every value has been checked by now, so a refused update has changed nothing. A check
    // already running works on its own copy and still queues with the previous options.
    std::lock_guard lk(m_);
    auto it = std::find_if(subs_.begin(), subs_.end(), [&](const Subscription& x) { return x.id == c.id; });
    if (it == subs_.end()) co_return make_error("No subscription with id " + c.id);
    Subscription& s = *it;
    if (c.format) s.options.format = *c.format;
    if (c.quality) s.options.quality = *c.quality;
    if (c.audio_quality) s.options.audio_quality = *c.audio_quality;
    if (folder) s.options.output_path = *folder;
    if (c.title_filter) s.title_filter = *c.title_filter;
    if (c.embed_thumbnail) s.options.embed_thumbnail = *c.embed_thumbnail;
    if (c.embed_metadata) s.options.embed_metadata = *c.embed_metadata;
    if (c.square_cover) s.options.square_cover = *c.square_cover;
    if (c.paused) s.paused = *c.paused;
    record = record_of(s);
  }
  // Writing the file blocks, so it runs on the blocking pool and not on a thread that serves
  // coroutines. The lambda's copy of `self` keeps the object alive for it.
  auto saving = run_blocking(runtime_.blocking_pool(), [self] { return self->save(); });
  auto saved = co_await std::move(saving);
  if (!saved) co_return saved.error();
  // A pause lifted or set changes what is due next, so the schedule must look again.
  wake();
  co_return record;
}

asio::awaitable<Result<void>> Subscriptions::remove(std::string id) {
  auto self = shared_from_this();
  {
    std::lock_guard lk(m_);
    auto it = std::find_if(subs_.begin(), subs_.end(), [&](const Subscription& x) { return x.id == id; });
    if (it == subs_.end()) co_return make_error("No subscription with id " + id);
    // Downloads already queued are left as they are. A check in progress looks the entry up by id
    // at its end and then finds it gone.
    subs_.erase(it);
  }
  auto saving = run_blocking(runtime_.blocking_pool(), [self] { return self->save(); });
  auto saved = co_await std::move(saving);
  if (!saved) co_return saved.error();
  wake();
  co_return Result<void>{};
}

asio::awaitable<Result<std::size_t>> Subscriptions::check(std::optional<std::string> id) {
  auto self = shared_from_this();
  LiveTask live(*this);
  if (!live.entered()) co_return make_error("Larkspur is closing");
  std::vector<std::string> ids;
  {
    std::lock_guard lk(m_);
    for (const auto& s : subs_) {
      // A subscription named by its id is checked even while paused; a check of all leaves paused
      // ones out. Only ids are collected, so m_ is free during the checks.
      if (id ? s.id == *id : !s.paused) ids.push_back(s.id);
    }
  }
  if (id && ids.empty()) co_return make_error("No subscription with id " + *id);
  std::size_t total = 0;
  for (const auto& one : ids) {
    auto checking = check_one(one, Why::Asked);
    auto done = co_await std::move(checking);
    if (done) {
      // In a check of all, one failure does not stop the others and is told by its event only;
      // with an id, the error is the answer.
      total += done.value();
    } else if (id) {
      co_return done.error();
    }
  }
  co_return total;
}

// One check: the listing, then what is new queued; the subscription_checked
// event either way (a check that was no longer due, or whose subscription
// went meanwhile, says nothing).
asio::awaitable<Result<std::size_t>> Subscriptions::check_one(std::string id, Why why) {
  auto self = shared_from_this();
  LiveTask live(*this);
  if (!live.entered()) co_return make_error("Larkspur is closing");
  auto permit = co_await listing_lock_.lock();
  Subscription s;
  {
    std::lock_guard lk(m_);
    auto it = std::find_if(subs_.begin(), subs_.end(), [&](const Subscription& x) { return x.id == id; });
    if (it == subs_.end()) co_return make_error("No subscription with id " + id);
    // Judged again after waiting for the lock: a check on request may have run meanwhile and moved
    // the last check, so that this one is no longer due. One asked for skips the test.
    if (why == Why::Scheduled) {
      const auto next = next_check_of(*it);
      if (!next || *next > Clock::now()) co_return std::size_t{0};
    }
    s = *it;
  }
  const std::optional<std::uint32_t> first =
      s.kind == kKindChannel ? std::optional<std::uint32_t>(kChannelListingEntries) : std::nullopt;
  auto listing_run = listing(s.url, first);
  Result<PlaylistInfo> listed = co_await std::move(listing_run);
  // A listing cut off by shutdown is not a failed check: neither the time of the last check nor
  // its error is touched, so the subscription is still due in the next session.
  if (!listed && stop_->is_set()) co_return listed.error();

  auto applying = apply_listing(s, std::move(listed), false);
  auto applied = co_await std::move(applying);
  co_return applied;
}

// What a listing means for a subscription: the new entries queued (or only
// seen, with `see_only`), the seen ids and the time of the check kept, the
// event sent. Called with the listing lock held.
asio::awaitable<Result<std::size_t>> Subscriptions::apply_listing(Subscription s, Result<PlaylistInfo> listed,
                                                                   bool see_only) {
  auto self = shared_from_this();
  const std::string id = s.id;
  std::size_t queued = 0;
  std::optional<std::string> error;
  std::vector<std::string> listed_ids;   // in the listing's order
  std::unordered_set<std::string> taken;  // queued or kept out by the filter: seen from now on
  if (!listed) {
    error = "Could not list " + s.title + ": " + std::string(trim_unicode(listed.error().message()));
  } else {
    const PlaylistInfo& info = listed.value();
    // The copy's seen ids are still current, because they change only in this method and the
    // listing lock keeps a second call out.
    std::unordered_set<std::string> seen(s.seen.begin(), s.seen.end());
    std::unique_ptr<Regex> filter;
    if (s.title_filter) filter = compile_filter(*s.title_filter, nullptr);
    const bool channel = s.kind == kKindChannel;
    const auto count = static_cast<std::uint32_t>(std::min<std::size_t>(info.entries.size(), kMaxPlaylistCount));
    std::vector<StartRequest> requests;
    for (std::size_t i = 0; i < info.entries.size() && i < kMaxPlaylistCount; ++i) {
      const VideoInfo& e = info.entries[i];
      if (!plain_video_id(e.id)) continue;
      // Recorded before the seen test, because seen_after_listing() needs the order of the whole
      // listing.
      listed_ids.push_back(e.id);
      // The insert does two jobs: it drops an id listed twice, and it marks the entry as seen
      // before the two skips below. A title the filter keeps out is therefore not picked up later
      // when the filter is loosened.
      if (seen.count(e.id) || !taken.insert(e.id).second) continue;
      if (see_only) continue;
      if (filter && !filter->matches_anywhere(e.title)) continue;
      StartRequest r;
      r.id = "sub-" + s.id + "-" + e.id;
      r.url = watch_url(e.id);
      r.format = s.options.format;
      r.quality = s.options.quality;
      r.output_path = s.options.output_path;
      if (!e.title.empty()) r.title = e.title;
      r.embed_thumbnail = s.options.embed_thumbnail;
      if (s.options.audio_quality) r.audio_quality = *s.options.audio_quality;
      r.embed_metadata = s.options.embed_metadata;
      r.square_cover = s.options.square_cover;
      PlaylistPlace place;
      place.title = s.title;
      // Counts skipped entries as well, so the number is the place in the listing: if only the
      // third entry is new, its file begins with "003 - ".
      place.index = static_cast<std::uint32_t>(i + 1);
      place.count = std::max(count, place.index);
      place.id = s.list_id;
      place.open_ended = true;
      place.numbered = !channel;
      r.playlist = std::move(place);
      requests.push_back(std::move(r));
    }
    // A channel lists its newest first: its oldest new upload is queued
    // first, so that its folder's list, newest first, follows the uploads.
    if (channel) std::reverse(requests.begin(), requests.end());
    // Copied before the requests are moved away. The answers come in the same order, so index i
    // leads back to the video id once the prefix is cut off.
    std::vector<std::string> request_ids;
    for (const auto& r : requests) request_ids.push_back(r.id);
    if (!requests.empty()) {
      auto starting = downloads_->start_many(std::move(requests));
      auto answers = co_await std::move(starting);
      for (std::size_t i = 0; i < answers.size(); ++i) {
        if (answers[i]) {
          // Also counts a download that was found already present, since that is answered with an
          // id too.
          ++queued;
        } else {
          // Not seen: it is tried again at the next check.
          taken.erase(request_ids[i].substr(("sub-" + s.id + "-").size()));
          // The first failure stands for all of them in the event and in the stored error.
          if (!error) error = answers[i].error().message();
        }
      }
    }
  }

  bool still_there = false;
  {
    std::lock_guard lk(m_);
    auto it = std::find_if(subs_.begin(), subs_.end(), [&](const Subscription& x) { return x.id == id; });
    if (it != subs_.end()) {
      still_there = true;
      // Only these members are written to the stored entry, not the whole copy, so an update()
      // made during the listing is kept.
      Subscription& cur = *it;
      // Set after a failed listing as well, so the next scheduled try comes a full interval later
      // and not at once.
      cur.last_check = Clock::now();
      cur.last_error = error;
      // Without a listing the seen ids stay as they were; nothing can be said about what is new.
      if (listed) cur.seen = seen_after_listing(cur.seen, listed_ids, taken);
    }
  }
  if (!still_there) co_return queued;
  auto saving = run_blocking(runtime_.blocking_pool(), [self] { return self->save(); });
  (void)co_await std::move(saving);
  if (events_) {
    events_->emit(event_name::subscription_checked,
                  ojson{{"id", s.id}, {"title", s.title}, {"newCount", queued}, {"error", json_or_null(error)}});
  }
  // Only a failed listing makes the check an error. When single downloads could not be started,
  // the count is still returned and the event carries the reason.
  if (!listed) co_return make_error(*error);
  co_return queued;
}

void Subscriptions::start() {
  {
    std::lock_guard lk(live_m_);
    // A second call, or one after stop(), does nothing, so at most one schedule runs.
    if (started_ || stopping_) return;
    started_ = true;
  }
  // The strand keeps the timer and the waits that race it from running on two threads at once. The
  // shared pointer passed along keeps the object alive as long as the loop.
  asio::co_spawn(asio::make_strand(runtime_.context()), schedule(shared_from_this()), asio::detached);
}

asio::awaitable<void> Subscriptions::schedule(std::shared_ptr<Subscriptions> self) {
  LiveTask live(*self);
  if (!live.entered()) co_return;
  auto executor = co_await asio::this_coro::executor;
  asio::steady_timer timer(executor);
  try {
    for (;;) {
      if (self->stop_->is_set()) break;
      std::shared_ptr<AsyncEvent> wake;
      std::optional<std::string> due;
      // Due times are wall-clock times but the timer is steady, so the loop looks again at least
      // every ten minutes to notice a clock that was changed.
      Clock::duration wait = std::chrono::minutes(10);
      Clock::duration gap{};
      {
        std::lock_guard lk(self->m_);
        // A wake that arrived during a check left its event set, and waiting on it would end at
        // once. It is replaced before the subscriptions are read under the same lock, so the
        // change behind it is already taken into account.
        if (self->wake_->is_set()) self->wake_ = AsyncEvent::create();
        wake = self->wake_;
        const auto now = Clock::now();
        std::optional<Clock::time_point> earliest;
        for (const auto& s : self->subs_) {
          auto next = self->next_check_of(s);
          // Only a strictly earlier time replaces the choice, so `due` ends up as the most overdue
          // subscription, and of equal ones the first added.
          if (next && (!earliest || *next < *earliest)) {
            earliest = next;
            if (*next <= now) due = s.id;
          }
        }
        // Next due in 3 minutes waits 3 minutes; next due in 5 hours waits the 10 minutes set
        // above.
        if (earliest && *earliest > now) wait = std::min(wait, *earliest - now);
        // A twentieth of the interval, at most 30 seconds: 0.1 hours gives 18 seconds, 24 hours
        // gives 30.
        gap = std::min<Clock::duration>(std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double, std::ratio<3600>>(
                                            self->check_hours_ / 20)),
                                        std::chrono::seconds(30));
      }
      // Without the callback yt-dlp counts as ready. It is called after m_ was released, so it may
      // take its time without holding up readers.
      const bool ready = !self->config_.ytdlp_ready || self->config_.ytdlp_ready();
      if (due && ready) {
        auto checking = self->check_one(*due, Why::Scheduled);
        (void)co_await std::move(checking);
        // Checks one after the other are spread out a little.
        timer.expires_after(std::chrono::duration_cast<std::chrono::steady_clock::duration>(gap));
        auto ticking = timer.async_wait(asio::use_awaitable);
        auto stopped = self->stop_->wait();
        auto either = std::move(ticking) || std::move(stopped);
        (void)co_await std::move(either);
        // Starts over instead of waiting, since another subscription may be due as well; the set
        // just read is out of date after the check.
        continue;
      }
      // Without a yt-dlp yet, it is looked for again shortly.
      if (due) wait = std::chrono::seconds(2);
      // The wait ends by time, by a wake() or by stop(), whichever comes first; the next round
      // then works everything out afresh.
      timer.expires_after(std::chrono::duration_cast<std::chrono::steady_clock::duration>(wait));
      auto ticking = timer.async_wait(asio::use_awaitable);
      auto woken = wake->wait();
      auto stopped = self->stop_->wait();
      auto any = std::move(ticking) || std::move(woken) || std::move(stopped);
      (void)co_await std::move(any);
    }
  } catch (const std::exception& e) {
    log_line(log_prefix::app, std::string("the subscription schedule ended by an error: ") + e.what());
  }
}

bool Subscriptions::stop(std::chrono::milliseconds limit) {
  {
    std::lock_guard lk(live_m_);
    // Set before the event and under the mutex of the count: from here no new task gets in, so the
    // count can only fall.
    stopping_ = true;
  }
  // Ends a running listing and the schedule's waits. A save or a start under way is not cut short;
  // it has to finish within the limit.
  stop_->set();
  std::unique_lock lk(live_m_);
  // Blocks the calling thread while the tasks end on the runtime's threads, which therefore must
  // still be running.
  const bool ended = live_cv_.wait_for(lk, limit, [&] { return live_ == 0; });
  if (!ended) log_line(log_prefix::app, "the subscription checks did not end in time at shutdown");
  return ended;
}

}  // namespace lk
