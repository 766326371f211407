// Many downloads started in one call through the dev host, as the page does
// for a big selection: each item answered as a single start would be, in
// order, the items that cannot start refused with their reason and the
// others not held back; a malformed call starts nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/devhost_client.hpp"
#include "support/temp_home.hpp"

namespace lk {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

json batch_item(const std::string& id, const std::string& url, const std::string& out, const std::string& title) {
  return {{"downloadId", id}, {"url", url}, {"format", "mp3"}, {"quality", "best"}, {"outputPath", out}, {"title", title}};
}

TEST(BatchStart, EachItemIsStartedFoundOrRefusedInItsOrder) {
  test::TempHome home;
  test::TempDir out;
  fs::create_directories(home.tool_dir());
  const fs::path ytdlp = home.tool_dir() / "yt-dlp";
  fs::copy_file(fs::path(LARKSPUR_TEST_FIXTURES) / "downloads" / "scripted", ytdlp);
  fs::permissions(ytdlp, fs::perms::owner_all);
  test::write_text(home.settings_file(), R"({"maxConcurrentDownloads": 1})");
  // Already in the folder: a link without a video id is found by its name.
  test::write_text(out.path() / "Here.mp3", "x");
  test::DevHostProcess host(home.path());
  test::BridgeClient client(host);

  const std::string folder = out.path().string();
  struct Item {
    json args;
    std::string refusal;  // empty: accepted
  };
  const std::vector<Item> items = {
      {batch_item("a", "http://127.0.0.1:9/ok/1", folder, "A"), ""},
      {batch_item("no-folder", "http://127.0.0.1:9/ok/2", "", "B"), "No download folder was given"},
      {batch_item("here", "http://127.0.0.1:9/ok/3", folder, "Here"), ""},
      // No title, and the information query of the stand-in prints nothing.
      {batch_item("no-title", "http://127.0.0.1:9/ok/4", folder, " "), "Failed to get video info: "},
      {batch_item("b", "http://127.0.0.1:9/ok/5", folder, "B"), ""},
  };
  json list = json::array();
  for (const auto& item : items) list.push_back(item.args);
  json reply = client.call("start_downloads", {{"downloads", list}});
  ASSERT_TRUE(reply.contains("ok")) << reply.dump();

  std::vector<std::string> accepted, refused;
  for (const auto& item : items) (item.refusal.empty() ? accepted : refused).push_back(item.args["downloadId"]);
  EXPECT_EQ(reply["ok"]["accepted"].get<std::vector<std::string>>(), accepted);
  ASSERT_EQ(reply["ok"]["refused"].size(), refused.size()) << reply.dump();
  std::size_t r = 0;
  for (const auto& item : items) {
    if (item.refusal.empty()) continue;
    const json& got = reply["ok"]["refused"][r++];
    EXPECT_EQ(got["downloadId"], item.args["downloadId"]);
    EXPECT_EQ(got["error"].get<std::string>().rfind(item.refusal, 0), 0u) << got.dump();
  }

  auto skipped = client.wait_event("download_skipped", 10s, "here");
  ASSERT_TRUE(skipped);
  EXPECT_EQ((*skipped)["payload"]["path"], (out.path() / "Here.mp3").string());
  ASSERT_TRUE(client.wait_event("download_complete", 60s, "a")) << host.stderr_text();
  ASSERT_TRUE(client.wait_event("download_complete", 60s, "b")) << host.stderr_text();
  EXPECT_TRUE(fs::exists(out.path() / "A.mp3"));
  EXPECT_TRUE(fs::exists(out.path() / "B.mp3"));

  // Listed in the order they were given; the refused ones left no record.
  json listed = client.call("get_downloads", nullptr)["ok"];
  std::vector<std::string> ids;
  for (const auto& d : listed) ids.push_back(d["id"]);
  EXPECT_EQ(ids, accepted);
}

TEST(BatchStart, AMalformedCallStartsNothing) {
  test::TempHome home;
  test::TempDir out;
  test::DevHostProcess host(home.path());
  test::BridgeClient client(host);
  const std::string folder = out.path().string();

  json missing_url = batch_item("m", "x", folder, "M");
  missing_url.erase("url");
  json too_many = json::array();
  for (int i = 0; i < 1001; ++i) too_many.push_back(batch_item("t" + std::to_string(i), "x", folder, "T"));
  struct Case {
    const char* what;
    json args;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"an item without its link",
       {{"downloads", json::array({batch_item("ok", "http://127.0.0.1:9/ok/1", folder, "Ok"), missing_url})}},
       "downloads[1]: invalid argument `url` for command `start_download`: missing required value"},
      {"an item that is not an object", {{"downloads", json::array({"just text"})}},
       "downloads[0]: invalid arguments for command `start_download`: expected an object of named arguments, got a string"},
      {"no list", {{"downloads", "a"}}, "invalid argument `downloads` for command `start_downloads`: expected an array"},
      {"too many", {{"downloads", too_many}}, "At most 1000 downloads can be started in one call"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    json reply = client.call("start_downloads", c.args);
    EXPECT_EQ(reply.value("error", ""), c.error) << reply.dump();
  }
  EXPECT_TRUE(client.call("get_downloads", nullptr)["ok"].empty());
  // An empty list is no error.
  json empty = client.call("start_downloads", {{"downloads", json::array()}});
  EXPECT_EQ(empty["ok"].dump(), R"({"accepted":[],"refused":[]})");
}

}  // namespace
}  // namespace lk
