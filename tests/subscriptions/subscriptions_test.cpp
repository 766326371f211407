// The pure parts of watched playlists: which ids stay seen after a listing,
// the stored file read back (and what is left out of it), the check
// interval of the settings and the title filter's limits.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "downloads/subscriptions.hpp"

namespace lk {
namespace {

// Feeds literal input to free functions and compares what they return, so no real listing or
// stored file is involved. Two tests walk a table of cases; the middle one sends a filled-in
// record through the serializer and the parser, then gives the parser hand-written text. Bad input
// is expected to come back as an error value that tests false.
TEST(SeenIds, EveryListedIdStaysAndOnlyIdsGoneFromTheListingAreForgottenPastTheLimit) {
  struct Case {
    const char* what;
    std::vector<std::string> before, listed;
    // Listed ids that count as seen from this listing on. A listed id in neither `before` nor
    // `taken` is left out of the result.
    std::unordered_set<std::string> taken;
    // Bounds the ids gone from the listing, never the listed ones: with limit 2 and a, b, c
    // listed, all three stay and only "old" goes.
    std::size_t limit;
    std::vector<std::string> expected;
  };
  // In the fourth row the listed a and b use two of the three places, so one is left for x, y and
  // z. x gets it because `before` holds the most recently gone ids first.
  const std::vector<Case> cases = {
      {"new ones join in the listing's order", {"b"}, {"a", "b", "c"}, {"a", "c"}, 10, {"a", "b", "c"}},
      {"a listed id neither seen nor taken stays unseen", {"b"}, {"a", "b"}, {}, 10, {"b"}},
      {"ids gone from the listing are kept below the limit", {"x", "y"}, {"a"}, {"a"}, 10, {"a", "x", "y"}},
      {"past the limit the longest gone go first", {"a", "x", "y", "z"}, {"a", "b"}, {"b"}, 3, {"a", "b", "x"}},
      {"the listing alone may pass the limit", {"a", "b", "c", "old"}, {"a", "b", "c"}, {}, 2, {"a", "b", "c"}},
      {"an id listed twice is kept once", {}, {"a", "a", "b"}, {"a", "b"}, 10, {"a", "b"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(seen_after_listing(c.before, c.listed, c.taken, c.limit), c.expected);
  }
}

TEST(SubscriptionFile, ReadsBackWhatItWroteAndLeavesOutWhatIsNotASubscription) {
  Subscription s;
  s.id = "abc";
  s.url = "https://www.youtube.com/playlist?list=PL1";
  s.title = "List";
  s.kind = "playlist";
  s.key = "playlist:PL1";
  s.list_id = "PL1";
  s.options.format = "mp3";
  s.options.quality = "best";
  s.options.audio_quality = "192";
  s.options.embed_thumbnail = false;
  s.options.output_path = "/music";
  s.only_new = false;
  s.title_filter = "live";
  s.paused = true;
  s.created_at = std::chrono::system_clock::time_point(std::chrono::seconds(1700000000));
  s.last_check = s.created_at + std::chrono::hours(1);
  s.last_error = "Could not list List: gone";
  s.seen = {"a1", "b2"};
  auto read = parse_subscriptions(serialize_subscriptions({s}));
  ASSERT_TRUE(read) << read.error().message();
  ASSERT_EQ(read->size(), 1u);
  const Subscription& r = read->front();
  // Comparing the text covers each field the serializer writes and needs no equality operator on
  // Subscription.
  EXPECT_EQ(serialize_subscriptions({r}), serialize_subscriptions({s}));

  // Entries that are not valid are left out, the others kept; a seen id
  // that is not an id and a filter that does not compile are dropped.
  const std::string text = R"({"version":1,"subscriptions":[
    {"id":"ok","url":"u","title":"T","kind":"channel","key":"k","format":"mp3","quality":"best","outputPath":"/m",
     "titleFilter":"(","seenIds":["good_-1","../bad",5]},
    {"id":"ok","url":"u","title":"Again","kind":"channel","key":"k2","format":"mp3","quality":"best","outputPath":"/m"},
    {"id":"kind","url":"u","title":"T","kind":"video","key":"k","format":"mp3","quality":"best","outputPath":"/m"},
    {"id":"nofolder","url":"u","title":"T","kind":"playlist","key":"k","format":"mp3","quality":"best"},
    "text"]})";
  // Of the five entries only the first is kept: the second repeats its id, the third has the kind
  // "video", the fourth lacks outputPath and the last is a string.
  auto partial = parse_subscriptions(text);
  ASSERT_TRUE(partial) << partial.error().message();
  ASSERT_EQ(partial->size(), 1u);
  EXPECT_EQ(partial->front().title, "T");
  EXPECT_EQ(partial->front().seen, std::vector<std::string>{"good_-1"});
  EXPECT_FALSE(partial->front().title_filter);
  // A broken whole is an error, not an empty list, unlike a broken entry.
  for (const char* torn : {"", "{", "[]", R"({"subscriptions": 3})"}) EXPECT_FALSE(parse_subscriptions(torn)) << torn;
}

// Zero, negatives, values above 8760 and non-numbers give 6 hours, the same as a missing key; 8760
// itself is accepted.
TEST(SubscriptionSettings, TheCheckIntervalAndTheTitleFilter) {
  struct Case {
    const char* settings;
    double hours;
  } cases[] = {
      {R"({})", 6},          {R"({"subscriptionCheckHours": 0.25})", 0.25}, {R"({"subscriptionCheckHours": 8760})", 8760},
      {R"({"subscriptionCheckHours": 0})", 6},  {R"({"subscriptionCheckHours": -1})", 6},
      {R"({"subscriptionCheckHours": 8761})", 6}, {R"({"subscriptionCheckHours": "2"})", 6},
      {R"({"subscriptionCheckHours": null})", 6},
  };
  for (const auto& c : cases) EXPECT_EQ(subscription_check_hours(json::parse(c.settings)), c.hours) << c.settings;

  EXPECT_TRUE(check_title_filter("^(live|acoustic)\\b"));
  EXPECT_TRUE(check_title_filter(std::string(200, 'a')));
  EXPECT_EQ(check_title_filter(std::string(201, 'a')).error().message(),
            "The title filter is too long (at most 200 characters)");
  // Only the start is compared; the wording after the colon is left open.
  EXPECT_EQ(check_title_filter("a(").error().message().rfind("The title filter is not a valid regular expression: ", 0), 0u);
  EXPECT_FALSE(check_title_filter("\xff"));
  // Options that only work at the very start of a pattern are not options here.
  EXPECT_FALSE(check_title_filter("(*LIMIT_MATCH=1000000000)a"));
}

}  // namespace
}  // namespace lk
