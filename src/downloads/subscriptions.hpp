// Watched playlists and channels: each subscription remembers the videos it
// has seen, and a check lists the playlist (or the channel's newest uploads)
// again and queues what is new as ordinary downloads of the download
// service, into a folder named after the subscription.
//
// The subscriptions and their seen ids are kept in "subscriptions.json"
// beside "downloads.json" (written whole through a temporary file and a
// rename; a file that cannot be read is renamed aside to ".bad" and start-up
// goes on without it). Checks run one at a time, whoever asks for them (a
// command or the schedule), so at most one yt-dlp listing runs at once. The
// schedule checks each subscription that is not paused every
// `subscriptionCheckHours`, and at start-up those that are overdue, once
// yt-dlp can be found.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/async_sync.hpp"
#include "core/events.hpp"
#include "core/json_util.hpp"
#include "core/result.hpp"
#include "core/runtime.hpp"
#include "discovery/playlist.hpp"
#include "downloads/downloads.hpp"

namespace lk {

namespace event_name {
inline constexpr std::string_view subscription_checked = "subscription_checked";
}

// "subscriptionCheckHours": any number above 0 up to a year; anything else
// is the default.
inline constexpr double kDefaultCheckHours = 6;
inline constexpr double kMaxCheckHours = 8760;
double subscription_check_hours(const json& settings);

// Ids seen are forgotten only when they are gone from the listing, and only
// past this many.
inline constexpr std::size_t kMaxSeenIds = 20000;
// The longest title filter taken.
inline constexpr std::size_t kMaxTitleFilterBytes = 200;

// How a subscription's downloads are made.
struct SubscriptionOptions {
  std::string format;
  std::string quality;
  std::optional<std::string> audio_quality;
  bool embed_thumbnail = true;
  bool embed_metadata = true;
  bool square_cover = true;
  std::string output_path;  // made whole (on a server: proven inside the served folder)
};

struct Subscription {
  std::string id;
  std::string url;    // as listed: the playlist's page, or the channel's uploads
  std::string title;
  std::string kind;   // "playlist" or "channel"
  std::string key;    // the same playlist or channel however it was linked
  std::optional<std::string> list_id;  // the playlist's (or channel's) id, as the listing gave it
  SubscriptionOptions options;
  bool only_new = true;
  std::optional<std::string> title_filter;
  bool paused = false;
  std::chrono::system_clock::time_point created_at{};
  std::optional<std::chrono::system_clock::time_point> last_check;
  std::optional<std::string> last_error;
  // The ids seen: those of the last listing in its order, then older ones.
  std::vector<std::string> seen;
};

// What add_subscription asks for (options already completed from the settings).
struct SubscriptionRequest {
  std::string url;
  SubscriptionOptions options;
  bool only_new = true;
  std::optional<std::string> title_filter;
};

// What update_subscription changes; each member absent is left as it is.
struct SubscriptionChanges {
  std::string id;
  std::optional<std::string> format, quality, audio_quality, output_path;
  std::optional<std::optional<std::string>> title_filter;  // empty inner: cleared
  std::optional<bool> embed_thumbnail, embed_metadata, square_cover, paused;
};

// The ids seen after a listing: those of `listed` seen before or `taken`
// now, in the listing's order, then those seen before that the listing no
// longer holds, as long as there are fewer than `limit` in all (the oldest
// of them are forgotten first; none of the listing ever is).
std::vector<std::string> seen_after_listing(const std::vector<std::string>& before,
                                            const std::vector<std::string>& listed,
                                            const std::unordered_set<std::string>& taken,
                                            std::size_t limit = kMaxSeenIds);

// The text of the stored file, and its subscriptions back (entries that are
// not valid left out); an error when it is not a subscription list at all.
std::string serialize_subscriptions(const std::vector<Subscription>& subs);
Result<std::vector<Subscription>> parse_subscriptions(std::string_view text);

// A title filter as it is used: case-insensitive, at most
// kMaxTitleFilterBytes; an error sentence when it does not compile.
Result<void> check_title_filter(std::string_view filter);

class Subscriptions : public std::enable_shared_from_this<Subscriptions> {
 public:
  // Lists `url` (its first `first` entries when given) with yt-dlp, with
  // the settings in force at the time of the call (cookies, proxy).
  using Lister = std::function<boost::asio::awaitable<Result<PlaylistInfo>>(std::string url,
                                                                           std::optional<std::uint32_t> first)>;

  struct Config {
    std::optional<std::filesystem::path> file;  // "subscriptions.json"; none: kept in memory
    // A server's downloads folder: every subscription's folder lies inside it.
    std::optional<std::filesystem::path> confined_to;
    double check_hours = kDefaultCheckHours;
    // Whether a yt-dlp can be run now (the schedule waits for one).
    std::function<bool()> ytdlp_ready;
  };

  static std::shared_ptr<Subscriptions> create(Runtime& runtime, std::shared_ptr<EventSink> events,
                                               std::shared_ptr<Downloads> downloads, Lister lister, Config config);

  // "subscriptions.json" beside the given download list.
  static std::optional<std::filesystem::path> file_beside(const std::optional<std::filesystem::path>& downloads_file);

  // Lists the link; a link that is not a playlist or a channel, a listing
  // that fails and a link already watched are refused and nothing is kept.
  // Then the entries are seen (onlyNew), or queued (the back catalogue),
  // which is the subscription's first check. The record.
  boost::asio::awaitable<Result<ojson>> add(SubscriptionRequest request);
  // Every record, oldest first.
  ojson list() const;
  boost::asio::awaitable<Result<ojson>> update(SubscriptionChanges changes);
  // Forgets it; its files and downloads stay.
  boost::asio::awaitable<Result<void>> remove(std::string id);
  // Checks that one now, or each one not paused, one after the other: the
  // number of new downloads queued in all.
  boost::asio::awaitable<Result<std::size_t>> check(std::optional<std::string> id);

  void set_check_hours(double hours);

  // Starts the schedule.
  void start();
  // For shutdown, before the downloads stop: refuses new checks, abandons
  // the listing that runs (its yt-dlp killed) and waits until every check
  // and the schedule ended, or `limit` passed. Called from outside the
  // runtime's threads.
  bool stop(std::chrono::milliseconds limit = std::chrono::seconds(5));

  std::size_t size() const;

 private:
  Subscriptions(Runtime& runtime, std::shared_ptr<EventSink> events, std::shared_ptr<Downloads> downloads,
                Lister lister, Config config);

  struct LiveTask;
  enum class Why { Asked, Scheduled };

  void load();
  Result<void> save();
  ojson record_of(const Subscription& s) const;
  std::optional<std::chrono::system_clock::time_point> next_check_of(const Subscription& s) const;
  Result<std::string> settle_folder(const std::string& folder) const;
  void wake();
  boost::asio::awaitable<Result<PlaylistInfo>> listing(std::string url, std::optional<std::uint32_t> first);
  boost::asio::awaitable<Result<std::size_t>> check_one(std::string id, Why why);
  boost::asio::awaitable<Result<std::size_t>> apply_listing(Subscription s, Result<PlaylistInfo> listed,
                                                            bool see_only);
  static boost::asio::awaitable<void> schedule(std::shared_ptr<Subscriptions> self);

  Runtime& runtime_;
  std::shared_ptr<EventSink> events_;
  std::shared_ptr<Downloads> downloads_;
  Lister lister_;
  Config config_;

  mutable std::mutex m_;
  std::vector<Subscription> subs_;  // oldest first
  double check_hours_;
  std::shared_ptr<AsyncEvent> wake_ = AsyncEvent::create();

  std::mutex file_m_;               // one write at a time, each of the latest state
  AsyncMutex listing_lock_;         // one listing at a time
  std::shared_ptr<AsyncEvent> stop_ = AsyncEvent::create();

  std::mutex live_m_;
  std::condition_variable live_cv_;
  std::size_t live_ = 0;
  bool stopping_ = false;
  bool started_ = false;
};

}  // namespace lk
