#include <gtest/gtest.h>

#include <sys/wait.h>

#include "support/devhost_client.hpp"
#include "support/temp_home.hpp"

namespace lk {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

TEST(DevHost, LoadsAndSavesSettingsOverTheWebSocket) {
  test::TempDir home;
  test::DevHostProcess host(home.path());
  EXPECT_EQ(host.token().size(), 32u);
  test::BridgeClient client(host);

  json loaded = client.call("load_settings", json::object());
  ASSERT_TRUE(loaded.contains("ok")) << loaded.dump();
  EXPECT_EQ(loaded["ok"]["downloadPath"], (home.path() / "Downloads" / "YouTube").string());
  EXPECT_TRUE(fs::is_directory(home.path() / "Downloads" / "YouTube"));

  json settings = loaded["ok"];
  settings["theme"] = "light";
  settings["maxConcurrentDownloads"] = 5;
  json saved = client.call("save_settings", {{"settings", settings}});
  EXPECT_TRUE(saved.contains("ok") && saved["ok"].is_null()) << saved.dump();
  auto file = home.path() / "Library" / "Application Support" / "larkspur" / "settings.json";
  EXPECT_EQ(json::parse(test::read_text(file))["theme"], "light");
  EXPECT_EQ(client.call("load_settings", json::object())["ok"]["maxConcurrentDownloads"], 5);
}

TEST(DevHost, BadFramesGetErrorRepliesAndTheSocketStaysOpen) {
  test::TempDir home;
  test::DevHostProcess host(home.path());
  test::BridgeClient client(host);
  struct Case {
    std::string frame;
    json expected_id;
  };
  const std::vector<Case> cases = {
      {"not json at all", nullptr},
      {"[1,2,3]", nullptr},
      {R"({"id": 9})", 9},
      {R"({"id": "s", "cmd": 5})", "s"},
      {R"({"id": 10, "cmd": "no_such_command", "args": {}})", 10},
      {R"({"id": 11, "cmd": "save_settings", "args": {}})", 11},
      {R"({"id": 12, "cmd": "load_settings", "args": [1]})", 12},
  };
  for (const auto& c : cases) {
    client.send_raw(c.frame);
    auto reply = client.next_frame(10s);
    ASSERT_TRUE(reply) << c.frame;
    EXPECT_EQ((*reply)["id"], c.expected_id) << c.frame;
    EXPECT_TRUE((*reply)["error"].is_string()) << reply->dump();
    EXPECT_FALSE(reply->contains("ok"));
  }
  EXPECT_TRUE(client.call("load_settings", nullptr).contains("ok"));
  EXPECT_EQ(client.call("shell.app_version", nullptr)["ok"], "1.1.0");
}

TEST(DevHost, RefusesWrongTokensOriginsAndHosts) {
  test::TempDir home;
  test::DevHostProcess host(home.path());
  const std::string good = "/bridge?token=" + host.token();
  const std::string own_origin = "http://127.0.0.1:" + std::to_string(host.port());
  EXPECT_EQ(test::try_upgrade(host.port(), good, std::nullopt), 101);
  EXPECT_EQ(test::try_upgrade(host.port(), good, own_origin), 101);
  EXPECT_EQ(test::try_upgrade(host.port(), "/bridge", std::nullopt), 403);
  EXPECT_EQ(test::try_upgrade(host.port(), "/bridge?token=" + std::string(32, '0'), std::nullopt), 403);
  EXPECT_EQ(test::try_upgrade(host.port(), good, std::string("http://evil.example")), 403);
  EXPECT_EQ(test::try_upgrade(host.port(), "/other?token=" + host.token(), std::nullopt), 403);
}

TEST(DevHost, ServesThePageOnlyWithTheTokenAndEndsCleanlyOnSigterm) {
  test::TempDir home, assets;
  test::write_text(assets.path() / "index.html", "<!doctype html><title>t</title>");
  test::write_text(assets.path() / "assets" / "app.js", "console.log(1)");
  test::write_text(home.path() / "secret.txt", "no");
  test::DevHostProcess host(home.path(), {"--assets", assets.path().string()});
  auto get = [&](const std::string& target) {
    std::string cmd = "curl -s -o /dev/null -w '%{http_code} %{content_type}' 'http://127.0.0.1:" +
                      std::to_string(host.port()) + target + "'";
    FILE* p = ::popen(cmd.c_str(), "r");
    char buf[256] = {};
    size_t n = fread(buf, 1, sizeof buf - 1, p);
    ::pclose(p);
    return std::string(buf, n);
  };
  EXPECT_EQ(get("/?token=" + host.token()), "200 text/html; charset=utf-8");
  EXPECT_EQ(get("/"), "403 text/plain; charset=utf-8");
  EXPECT_EQ(get("/assets/app.js"), "200 text/javascript; charset=utf-8");
  EXPECT_EQ(get("/missing.js").substr(0, 3), "404");
  EXPECT_EQ(get("/../secret.txt").substr(0, 3), "404");
  EXPECT_EQ(get("/assets/%2e%2e/%2e%2e/secret.txt").substr(0, 3), "404");
  int status = host.terminate();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(DevHost, BadFlagsExitWithUsage) {
  test::TempDir home;
  EXPECT_THROW(test::DevHostProcess(home.path(), {"--bogus"}), std::runtime_error);
  EXPECT_THROW(test::DevHostProcess(home.path(), {"--port", "99999"}), std::runtime_error);
}

}  // namespace
}  // namespace lk
