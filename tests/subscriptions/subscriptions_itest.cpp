// Watched playlists and channels through the dev host, with a stand-in
// yt-dlp whose flat listing is a file the test grows: what a check queues,
// where the files go, what is kept across a restart, the schedule, and what
// is refused.
#include <gtest/gtest.h>

#include <sys/types.h>

#include <algorithm>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/devhost_client.hpp"
#include "support/eventually.hpp"
#include "support/temp_home.hpp"

namespace lk {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* kPlaylistLink = "https://www.youtube.com/playlist?list=PLwatched";

// One line of a flat listing, as yt-dlp prints it for a playlist's entry.
std::string entry_line(int n, const std::string& title, const std::string& list_id = "PLwatched",
                       const std::string& list_title = "Watched list") {
  json j = {{"_type", "url"},
            {"id", "vid" + std::string(8 - std::to_string(n).size(), '0') + std::to_string(n)},
            {"url", "https://www.youtube.com/watch?v=x"},
            {"title", title},
            {"playlist_id", list_id},
            {"playlist_title", list_title},
            {"playlist_uploader", "Uploader"}};
  return j.dump() + "\n";
}

// A file's text; empty when it is not there.
std::string file_text(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec) ? test::read_text(p) : std::string();
}

std::string video_id(int n) { return "vid" + std::string(8 - std::to_string(n).size(), '0') + std::to_string(n); }

// A home with the stand-in yt-dlp as the managed one, and its listing.
struct Watching {
  test::TempHome home;
  test::TempDir out;
  fs::path tool;

  explicit Watching(const std::string& settings = R"({"maxConcurrentDownloads": 2})") {
    fs::create_directories(home.tool_dir());
    tool = home.tool_dir() / "yt-dlp";
    fs::copy_file(fs::path(LARKSPUR_TEST_FIXTURES) / "downloads" / "watched", tool);
    fs::permissions(tool, fs::perms::owner_all);
    test::write_text(home.settings_file(), settings);
  }
  // The listing holds these titles, the first as entry 1.
  void list(const std::vector<std::string>& titles) const {
    std::string text;
    for (std::size_t i = 0; i < titles.size(); ++i) text += entry_line(static_cast<int>(i + 1), titles[i]);
    test::write_text(home.tool_dir() / "listing.jsonl", text);
  }
  fs::path subscriptions_file() const { return home.data_dir() / "subscriptions.json"; }
  // The arguments of every listing so far.
  std::vector<std::vector<std::string>> listings() const {
    std::vector<std::vector<std::string>> runs;
    std::error_code ec;
    if (!fs::exists(fs::path(tool.string() + ".args"), ec)) return runs;
    std::istringstream in(test::read_text(fs::path(tool.string() + ".args")));
    std::vector<std::string> run;
    for (std::string line; std::getline(in, line);) {
      if (line == "--end--") {
        if (std::find(run.begin(), run.end(), "--flat-playlist") != run.end()) runs.push_back(run);
        run.clear();
      } else {
        run.push_back(line);
      }
    }
    return runs;
  }
};

json add_args(const std::string& folder, const json& extra = json::object()) {
  json a = {{"url", kPlaylistLink}, {"format", "mp3"}, {"quality", "best"}, {"outputPath", folder}};
  for (auto it = extra.begin(); it != extra.end(); ++it) a[it.key()] = it.value();
  return a;
}

// The ids of the downloads the subscription made, sorted.
std::set<std::string> subscription_downloads(test::BridgeClient& client) {
  json listed = client.call("get_downloads", nullptr)["ok"];
  std::set<std::string> ids;
  for (const auto& d : listed) {
    const std::string id = d["id"];
    if (id.rfind("sub-", 0) == 0) ids.insert(id);
  }
  return ids;
}

std::set<std::string> download_ids(const std::string& sub, const std::vector<int>& entries) {
  std::set<std::string> ids;
  for (int n : entries) ids.insert("sub-" + sub + "-" + video_id(n));
  return ids;
}

// Waits until each of these downloads has completed.
void expect_completed(test::BridgeClient& client, const std::set<std::string>& ids) {
  for (const auto& id : ids) EXPECT_TRUE(client.wait_event("download_complete", 30s, id)) << id;
}

// The subscription_checked events of a subscription so far.
std::vector<json> checks_of(test::BridgeClient& client, const std::string& id) {
  std::vector<json> out;
  for (const auto& f : client.frames()) {
    if (f.value("event", "") == "subscription_checked" && f["payload"].value("id", "") == id) out.push_back(f["payload"]);
  }
  return out;
}

TEST(Subscriptions, APlaylistDownloadsItsBackCatalogueThenOnlyWhatIsNewInItsFolder) {
  Watching w;
  w.list({"Song 1", "Song 2", "Song 3"});
  test::DevHostProcess host(w.home.path());
  test::BridgeClient client(host);

  json added = client.call("add_subscription", add_args(w.out.path().string(), {{"onlyNew", false}}));
  ASSERT_TRUE(added.contains("ok")) << added.dump();
  const json rec = added["ok"];
  const std::string id = rec["id"];
  EXPECT_EQ(rec["title"], "Watched list");
  EXPECT_EQ(rec["kind"], "playlist");
  EXPECT_EQ(rec["url"], kPlaylistLink);
  EXPECT_EQ(rec["seen"], 3);
  EXPECT_EQ(rec["onlyNew"], false);
  EXPECT_EQ(rec["paused"], false);
  EXPECT_TRUE(rec["lastCheck"].is_string());
  EXPECT_TRUE(rec["nextCheck"].is_string());
  EXPECT_TRUE(rec["lastError"].is_null());
  // The options not given are the settings' defaults.
  EXPECT_EQ(rec["audioQuality"], "320cbr");
  EXPECT_EQ(rec["embedThumbnail"], true);

  expect_completed(client, download_ids(id, {1, 2, 3}));
  EXPECT_EQ(subscription_downloads(client), download_ids(id, {1, 2, 3}));
  auto first = checks_of(client, id);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0]["newCount"], 3);
  EXPECT_EQ(first[0]["title"], "Watched list");
  EXPECT_TRUE(first[0]["error"].is_null());

  // Grown by two: exactly those two are queued.
  w.list({"Song 1", "Song 2", "Song 3", "Song 4", "Song 5"});
  json checked = client.call("check_subscriptions", json::object());
  ASSERT_TRUE(checked.contains("ok")) << checked.dump();
  EXPECT_EQ(checked["ok"]["newCount"], 2);
  expect_completed(client, download_ids(id, {4, 5}));
  EXPECT_EQ(subscription_downloads(client), download_ids(id, {1, 2, 3, 4, 5}));
  EXPECT_EQ(checks_of(client, id).back()["newCount"], 2);
  // Nothing new: nothing queued.
  EXPECT_EQ(client.call("check_subscriptions", {{"id", id}})["ok"]["newCount"], 0);

  // The playlist's folder, its numbered files of a fixed width, and its list in order.
  const fs::path folder = w.out.path() / "Watched list";
  const fs::path m3u = folder / "Watched list.m3u8";
  const std::string expected =
      "#EXTM3U\n001 - Song 1.mp3\n002 - Song 2.mp3\n003 - Song 3.mp3\n004 - Song 4.mp3\n005 - Song 5.mp3\n";
  EXPECT_TRUE(test::eventually([&] { return file_text(m3u) == expected; }, 10s));
  EXPECT_EQ(file_text(m3u), expected);

  // Removed: forgotten, its files and downloads stay.
  EXPECT_TRUE(client.call("remove_subscription", {{"id", id}})["ok"].is_null());
  EXPECT_TRUE(client.call("list_subscriptions", json::object())["ok"].empty());
  EXPECT_TRUE(fs::exists(folder / "001 - Song 1.mp3"));
  EXPECT_TRUE(fs::exists(m3u));
  EXPECT_EQ(subscription_downloads(client).size(), 5u);
  EXPECT_EQ(client.call("remove_subscription", {{"id", id}}).value("error", ""), "No subscription with id " + id);
}

TEST(Subscriptions, WhatACheckQueuesFollowsOnlyNewAndTheTitleFilter) {
  struct Case {
    const char* what;
    json options;
    std::vector<int> at_first;   // entries of 3 downloaded when added
    std::vector<int> when_grown;  // entries of 5 downloaded by the next check
  };
  const std::vector<Case> cases = {
      {"the back catalogue", {{"onlyNew", false}}, {1, 2, 3}, {4, 5}},
      {"only new ones (the default)", json::object(), {}, {4, 5}},
      {"only new ones, said so", {{"onlyNew", true}}, {}, {4, 5}},
      {"a title filter, any case", {{"onlyNew", false}, {"titleFilter", "live"}}, {1, 3}, {5}},
      {"a title filter on new ones", {{"titleFilter", "^song \\d$"}}, {}, {4}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Watching w;
    w.list({"Song 1 (Live)", "Song 2", "Song 3 (LIVE)"});
    test::DevHostProcess host(w.home.path());
    test::BridgeClient client(host);
    json added = client.call("add_subscription", add_args(w.out.path().string(), c.options));
    ASSERT_TRUE(added.contains("ok")) << added.dump();
    const std::string id = added["ok"]["id"];
    EXPECT_EQ(added["ok"]["seen"], 3);
    expect_completed(client, download_ids(id, c.at_first));
    EXPECT_EQ(subscription_downloads(client), download_ids(id, c.at_first));

    w.list({"Song 1 (Live)", "Song 2", "Song 3 (LIVE)", "Song 4", "Song 5 live"});
    json checked = client.call("check_subscriptions", {{"id", id}});
    EXPECT_EQ(checked["ok"]["newCount"], c.when_grown.size()) << checked.dump();
    expect_completed(client, download_ids(id, c.when_grown));
    std::vector<int> all = c.at_first;
    all.insert(all.end(), c.when_grown.begin(), c.when_grown.end());
    EXPECT_EQ(subscription_downloads(client), download_ids(id, all));
    EXPECT_EQ(client.call("list_subscriptions", json::object())["ok"][0]["seen"], 5);
  }
}

TEST(Subscriptions, BadLinksFiltersAndRepeatsAreRefusedAndNothingIsKept) {
  Watching w;
  w.list({"Song 1"});
  test::DevHostProcess host(w.home.path());
  test::BridgeClient client(host);
  const std::string folder = w.out.path().string();
  ASSERT_TRUE(client.call("add_subscription", add_args(folder)).contains("ok"));

  struct Case {
    const char* what;
    json args;
    std::string error;  // the start of the refusal
    bool listing_fails = false;
  };
  const std::vector<Case> cases = {
      {"a filter that does not compile", add_args(folder, {{"titleFilter", "(unclosed"}}),
       "The title filter is not a valid regular expression: "},
      {"a filter too long", add_args(folder, {{"titleFilter", std::string(201, 'a')}}),
       "The title filter is too long"},
      {"a video's link", add_args(folder, {{"url", "https://www.youtube.com/watch?v=dQw4w9WgXcQ"}}),
       "This link is not a YouTube playlist or channel"},
      {"another site", add_args(folder, {{"url", "https://example.com/playlist?list=PLx"}}),
       "This link is not a YouTube playlist or channel"},
      {"a link that cannot be listed", add_args(folder, {{"url", "https://www.youtube.com/playlist?list=PLgone"}}),
       "Could not list this link: yt-dlp failed: ERROR: [youtube:tab] This playlist does not exist", true},
      {"the same playlist again", add_args(folder, {{"url", "https://youtube.com/watch?v=abc&list=PLwatched"}}),
       "Already watching Watched list"},
      {"no folder", add_args("", json::object()), "No download folder was given"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.listing_fails) test::write_text(w.home.tool_dir() / "listing-fails", "");
    json reply = client.call("add_subscription", c.args);
    fs::remove(w.home.tool_dir() / "listing-fails");
    EXPECT_EQ(reply.value("error", "").rfind(c.error, 0), 0u) << reply.dump();
  }
  json listed = client.call("list_subscriptions", json::object())["ok"];
  ASSERT_EQ(listed.size(), 1u);
  const std::string id = listed[0]["id"];

  // Changes are checked the same way; a good one is kept, null clears the filter.
  EXPECT_EQ(client.call("update_subscription", {{"id", id}, {"titleFilter", "[z-a]"}}).value("error", "")
                .rfind("The title filter is not a valid regular expression", 0), 0u);
  EXPECT_EQ(client.call("update_subscription", {{"id", "nope"}, {"paused", true}}).value("error", ""),
            "No subscription with id nope");
  json updated = client.call("update_subscription", {{"id", id}, {"titleFilter", "song"}, {"paused", true}, {"format", "m4a"}});
  ASSERT_TRUE(updated.contains("ok")) << updated.dump();
  EXPECT_EQ(updated["ok"]["titleFilter"], "song");
  EXPECT_EQ(updated["ok"]["paused"], true);
  EXPECT_TRUE(updated["ok"]["nextCheck"].is_null());
  EXPECT_EQ(updated["ok"]["format"], "m4a");
  json cleared = client.call("update_subscription", {{"id", id}, {"titleFilter", nullptr}});
  EXPECT_TRUE(cleared["ok"]["titleFilter"].is_null()) << cleared.dump();
  EXPECT_EQ(cleared["ok"]["paused"], true);
  // A paused subscription is left out of a check of all.
  w.list({"Song 1", "Song 2"});
  EXPECT_EQ(client.call("check_subscriptions", json::object())["ok"]["newCount"], 0);
  EXPECT_TRUE(subscription_downloads(client).empty());
}

TEST(Subscriptions, ARestartKeepsTheSubscriptionsAndTheirSeenIds) {
  Watching w;
  w.list({"Song 1", "Song 2", "Song 3"});
  std::string id;
  {
    test::DevHostProcess host(w.home.path());
    test::BridgeClient client(host);
    json added = client.call("add_subscription", add_args(w.out.path().string(), {{"titleFilter", "song"}}));
    ASSERT_TRUE(added.contains("ok")) << added.dump();
    id = added["ok"]["id"];
    EXPECT_EQ(host.terminate(), 0);
  }
  w.list({"Song 1", "Song 2", "Song 3", "Song 4"});
  test::DevHostProcess host(w.home.path());
  test::BridgeClient client(host);
  json listed = client.call("list_subscriptions", json::object())["ok"];
  ASSERT_EQ(listed.size(), 1u) << listed.dump();
  EXPECT_EQ(listed[0]["id"], id);
  EXPECT_EQ(listed[0]["seen"], 3);
  EXPECT_EQ(listed[0]["titleFilter"], "song");
  EXPECT_EQ(listed[0]["outputPath"], w.out.path().string());
  EXPECT_EQ(client.call("check_subscriptions", json::object())["ok"]["newCount"], 1);
  expect_completed(client, download_ids(id, {4}));
  EXPECT_EQ(subscription_downloads(client), download_ids(id, {4}));
}

TEST(Subscriptions, AFractionOfAnHourChecksByItself) {
  // Every 0.0005 h: 1.8 s.
  Watching w(R"({"maxConcurrentDownloads": 2, "subscriptionCheckHours": 0.0005})");
  w.list({"Song 1", "Song 2"});
  test::DevHostProcess host(w.home.path());
  test::BridgeClient client(host);
  json added = client.call("add_subscription", add_args(w.out.path().string()));
  ASSERT_TRUE(added.contains("ok")) << added.dump();
  const std::string id = added["ok"]["id"];
  w.list({"Song 1", "Song 2", "Song 3"});
  // Nobody asks: the schedule finds the new entry and queues it.
  ASSERT_TRUE(test::eventually([&] {
    for (const auto& c : checks_of(client, id)) {
      if (c["newCount"] == 1) return true;
    }
    return false;
  }, 30s)) << host.stderr_text();
  expect_completed(client, download_ids(id, {3}));
  EXPECT_EQ(subscription_downloads(client), download_ids(id, {3}));
}

TEST(Subscriptions, ATornListIsKeptAsideAndStartUpGoesOn) {
  Watching w;
  fs::create_directories(w.home.data_dir());
  test::write_text(w.subscriptions_file(), R"({"version": 1, "subscriptions": [{"id": "x", "url)");
  w.list({"Song 1"});
  test::DevHostProcess host(w.home.path());
  test::BridgeClient client(host);
  EXPECT_TRUE(client.call("list_subscriptions", json::object())["ok"].empty());
  EXPECT_EQ(test::read_text(fs::path(w.subscriptions_file().string() + ".bad")),
            R"({"version": 1, "subscriptions": [{"id": "x", "url)");
  ASSERT_TRUE(client.call("add_subscription", add_args(w.out.path().string())).contains("ok"));
  EXPECT_TRUE(fs::exists(w.subscriptions_file()));
}

TEST(Subscriptions, AChannelListsItsNewestUploadsIntoAFolderWithoutNumbers) {
  Watching w;
  // A channel's uploads, newest first.
  std::string text;
  for (int n : {3, 2, 1}) text += entry_line(n, "Upload " + std::to_string(n), "UCchannel", "The Channel - Videos");
  test::write_text(w.home.tool_dir() / "listing.jsonl", text);
  test::DevHostProcess host(w.home.path());
  test::BridgeClient client(host);

  // The playlist dialog lists a channel's uploads too.
  json info = client.call("get_playlist_info", {{"url", "https://www.youtube.com/@TheChannel/featured"}});
  ASSERT_TRUE(info.contains("ok")) << info.dump();
  EXPECT_EQ(info["ok"]["playlistCount"], 3);

  json added = client.call("add_subscription", add_args(w.out.path().string(), {{"url", "https://m.youtube.com/@TheChannel"},
                                                                                 {"onlyNew", false}}));
  ASSERT_TRUE(added.contains("ok")) << added.dump();
  const std::string id = added["ok"]["id"];
  EXPECT_EQ(added["ok"]["kind"], "channel");
  EXPECT_EQ(added["ok"]["title"], "Uploader");
  EXPECT_EQ(added["ok"]["url"], "https://www.youtube.com/@TheChannel/videos");
  expect_completed(client, download_ids(id, {1, 2, 3}));
  // The same channel by another link is the one already watched.
  EXPECT_EQ(client.call("add_subscription", add_args(w.out.path().string(), {{"url", "https://www.youtube.com/@thechannel/videos"}}))
                .value("error", ""),
            "Already watching Uploader");

  // The dialog's listing is the whole of the uploads; a subscription's only the newest 500.
  const auto listings = w.listings();
  ASSERT_EQ(listings.size(), 3u);
  auto newest_only = [](const std::vector<std::string>& run) {
    auto end = std::find(run.begin(), run.end(), "--playlist-end");
    return end != run.end() && std::next(end) != run.end() && *std::next(end) == "500";
  };
  EXPECT_FALSE(newest_only(listings[0]));
  EXPECT_TRUE(newest_only(listings[1]));
  EXPECT_TRUE(newest_only(listings[2]));
  EXPECT_EQ(listings[0].back(), "https://www.youtube.com/@TheChannel/videos");
  EXPECT_EQ(listings[1].back(), "https://www.youtube.com/@TheChannel/videos");
  EXPECT_EQ(listings[2].back(), "https://www.youtube.com/@thechannel/videos");

  // No numbers; the list holds the newest upload first.
  const fs::path folder = w.out.path() / "Uploader";
  const std::string expected = "#EXTM3U\nUpload 3.mp3\nUpload 2.mp3\nUpload 1.mp3\n";
  EXPECT_TRUE(test::eventually([&] { return file_text(folder / "Uploader.m3u8") == expected; }, 10s));
  EXPECT_EQ(file_text(folder / "Uploader.m3u8"), expected);
}

// A process that is still running (a zombie has ended).
bool running(pid_t pid) {
  std::error_code ec;
  const fs::path stat = "/proc/" + std::to_string(pid) + "/stat";
  if (!fs::exists(stat, ec)) return false;
  const std::string text = test::read_text(stat);
  const auto close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

TEST(Subscriptions, AFailedListingIsTheCheckErrorAndShutdownStopsAListingThatHangs) {
  Watching w;
  w.list({"Song 1"});
  std::optional<test::DevHostProcess> host(std::in_place, w.home.path());
  std::optional<test::BridgeClient> client(std::in_place, *host);
  json added = client->call("add_subscription", add_args(w.out.path().string()));
  ASSERT_TRUE(added.contains("ok")) << added.dump();
  const std::string id = added["ok"]["id"];

  // A listing that fails: the check's answer, its event and the record say so.
  test::write_text(w.home.tool_dir() / "listing-fails", "");
  json failed = client->call("check_subscriptions", {{"id", id}});
  const std::string why = "Could not list Watched list: yt-dlp failed: ERROR: [youtube:tab] This playlist does not exist";
  EXPECT_EQ(failed.value("error", ""), why) << failed.dump();
  EXPECT_EQ(checks_of(*client, id).back()["error"], why);
  EXPECT_EQ(checks_of(*client, id).back()["newCount"], 0);
  EXPECT_EQ(client->call("list_subscriptions", json::object())["ok"][0]["lastError"], why);
  // A check of all answers with what it queued; the error stays with the subscription.
  EXPECT_EQ(client->call("check_subscriptions", json::object())["ok"]["newCount"], 0);
  fs::remove(w.home.tool_dir() / "listing-fails");
  EXPECT_EQ(client->call("check_subscriptions", json::object())["ok"]["newCount"], 0);
  EXPECT_TRUE(client->call("list_subscriptions", json::object())["ok"][0]["lastError"].is_null());

  // A listing that hangs is ended with the program, and the program does not wait for it.
  test::write_text(w.home.tool_dir() / "listing-hangs", "");
  client->send_raw(json{{"id", 99}, {"cmd", "check_subscriptions"}, {"args", json::object()}}.dump());
  const fs::path pid_file = w.home.tool_dir() / "listing.pid";
  ASSERT_TRUE(test::eventually([&] { return fs::exists(pid_file) && !test::read_text(pid_file).empty(); }, 10s));
  const pid_t listing = std::stoi(test::read_text(pid_file));
  ASSERT_TRUE(running(listing));
  // A second check waits for the first: never two listings at once.
  client->send_raw(json{{"id", 100}, {"cmd", "check_subscriptions"}, {"args", {{"id", id}}}}.dump());
  const auto begun = std::chrono::steady_clock::now();
  client.reset();
  EXPECT_EQ(host->terminate(), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - begun, 10s);
  host.reset();
  EXPECT_TRUE(test::eventually([&] { return !running(listing); }, 5s));
  EXPECT_EQ(w.listings().size(), 5u);  // the add, three checks and the one that hung
}

}  // namespace
}  // namespace lk
