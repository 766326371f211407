#include <gtest/gtest.h>

#include <sys/stat.h>

#include <optional>

#include "app/back_end.hpp"
#include "settings/settings_store.hpp"
#include "support/async_test.hpp"
#include "support/temp_home.hpp"

namespace lk {
namespace {

namespace fs = std::filesystem;

// Calls commands the way a transport does and waits for the reply.
struct Harness {
  test::TempHome home;
  std::unique_ptr<BackEnd> be;

  Harness() { restart(); }

  // As the program starts again: the settings read anew from the file.
  void restart() {
    be.reset();
    be = BackEnd::start({.workers = 2});
  }

  Reply call(std::string_view name, const json& args = json::object()) {
    std::promise<Reply> p;
    be->dispatcher()->dispatch(name, args, [&p](Reply r) { p.set_value(std::move(r)); });
    return p.get_future().get();
  }

  json in_memory() {
    auto settings = be->context()->state.settings;
    return test::run_sync(be->runtime(), [settings]() -> boost::asio::awaitable<json> {
      auto s = co_await settings->lock();
      co_return *s;
    });
  }

  fs::path current() const { return home.settings_file(); }
  fs::path legacy() const { return home.legacy_dir() / "settings.json"; }
};

json defaults_for(const test::TempHome& home) {
  json d = default_settings();
  EXPECT_EQ(d["downloadPath"], (home.path() / "Downloads" / "YouTube").string());
  return d;
}

TEST(Settings, DefaultsHaveTheTwelveKeys) {
  Harness h;
  Reply r = h.call("load_settings");
  ASSERT_TRUE(r.ok) << r.error;
  json got = r.value;
  EXPECT_EQ(got.size(), 12u);
  EXPECT_EQ(got, defaults_for(h.home));
  EXPECT_EQ(got["maxConcurrentDownloads"], 3);
  EXPECT_EQ(got["notifications"], json({{"enabled", true}}));
  EXPECT_FALSE(fs::exists(h.current()));  // loading writes nothing
}

// What is on disk -> what load_settings returns (as changes to the defaults).
TEST(Settings, LoadMergesStoredFilesOverDefaults) {
  struct Case {
    const char* name;
    std::optional<std::string> current, legacy;
    json expected_changes;            // merged over the defaults
    std::vector<std::string> absent;  // keys that must not be there
  };
  const std::vector<Case> cases = {
      {"legacy only", std::nullopt, R"({"theme":"light","proxy":{"url":"x"}})",
       {{"theme", "light"}, {"proxy", {{"url", "x"}}}}, {}},
      {"current wins over legacy", R"({"theme":"light"})", R"({"theme":"dark","embedThumbnail":false})",
       {{"theme", "light"}}, {}},
      {"malformed current, valid legacy: defaults", "{not json", R"({"theme":"light"})", json::object(), {}},
      {"current not UTF-8: legacy read", "{\"theme\":\"\xFF\"}", R"({"theme":"light"})", {{"theme", "light"}}, {}},
      {"not an object: defaults", "[1,2,3]", std::nullopt, json::object(), {}},
      {"null: defaults", "null", std::nullopt, json::object(), {}},
      {"defaultQuality moved forward", R"({"defaultQuality":"720p"})", std::nullopt,
       {{"preferredQuality", "720p"}}, {"defaultQuality"}},
      {"defaultQuality of any type", R"({"defaultQuality":5})", std::nullopt, {{"preferredQuality", 5}},
       {"defaultQuality"}},
      {"both qualities stay", R"({"defaultQuality":"720p","preferredQuality":"best"})", std::nullopt,
       {{"defaultQuality", "720p"}, {"preferredQuality", "best"}}, {}},
      {"shallow notifications", R"({"notifications":{}})", std::nullopt, {{"notifications", json::object()}}, {}},
      {"unknown keys kept", R"({"ytDlpPath":"/x","maxConcurrentDownloads":"5"})", std::nullopt,
       {{"ytDlpPath", "/x"}, {"maxConcurrentDownloads", "5"}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    if (c.current) test::write_text(h.current(), *c.current);
    if (c.legacy) test::write_text(h.legacy(), *c.legacy);
    json expected = defaults_for(h.home);
    for (auto it = c.expected_changes.begin(); it != c.expected_changes.end(); ++it) expected[it.key()] = it.value();
    Reply r = h.call("load_settings");
    ASSERT_TRUE(r.ok) << r.error;
    json got = r.value;
    EXPECT_EQ(got, expected);
    for (const auto& k : c.absent) EXPECT_FALSE(got.contains(k)) << k;
    EXPECT_EQ(h.in_memory(), expected);
    if (!c.current) {  // the legacy file is never copied on load
      EXPECT_FALSE(fs::exists(h.current()));
    }
    if (c.legacy) {  // and never changed
      EXPECT_EQ(test::read_text(h.legacy()), *c.legacy);
    }
  }
}

TEST(Settings, SaveWritesSortedPrettyJsonAndUnknownKeysSurvive) {
  Harness h;
  json sent = json::parse(R"({"b":1,"a":{"y":[1,2],"x":{}},"proxy":{"url":"http://p"},"ytDlpPath":"/t"})");
  Reply r = h.call("save_settings", {{"settings", sent}});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_TRUE(r.value.is_null());
  const std::string text = test::read_text(h.current());
  EXPECT_EQ(text,
            "{\n  \"a\": {\n    \"x\": {},\n    \"y\": [\n      1,\n      2\n    ]\n  },\n  \"b\": 1,\n"
            "  \"proxy\": {\n    \"url\": \"http://p\"\n  },\n  \"ytDlpPath\": \"/t\"\n}");
  EXPECT_FALSE(fs::exists(h.current().string() + ".tmp"));
  // Readable by the user alone, even over a file that others could read.
  struct stat st {};
  ASSERT_EQ(::stat(h.current().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  fs::permissions(h.current(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
  test::write_text(h.current().string() + ".tmp", "left over");
  fs::permissions(h.current().string() + ".tmp", fs::perms::all);
  ASSERT_TRUE(h.call("save_settings", {{"settings", sent}}).ok);
  ASSERT_EQ(::stat(h.current().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  json loaded = h.call("load_settings").value;
  EXPECT_EQ(loaded["proxy"], sent["proxy"]);
  EXPECT_EQ(loaded["ytDlpPath"], "/t");
  EXPECT_EQ(loaded["theme"], "dark");
}

TEST(Settings, OnlyAKnownLanguageIsKept) {
  struct Case {
    json sent;
    std::optional<json> kept;
  };
  const Case cases[] = {
      {"system", json("system")}, {"en", json("en")},  {"ro", json("ro")},       {"fr", std::nullopt},
      {"RO", std::nullopt},       {42, std::nullopt},  {nullptr, std::nullopt}, {json::array({"ro"}), std::nullopt},
  };
  for (const auto& c : cases) {
    Harness h;
    ASSERT_TRUE(h.call("save_settings", {{"settings", {{"language", c.sent}, {"theme", "light"}}}}).ok);
    const json file = json::parse(test::read_text(h.current()));
    if (c.kept) {
      EXPECT_EQ(file["language"], *c.kept) << c.sent;
      EXPECT_EQ(h.in_memory()["language"], *c.kept) << c.sent;
    } else {
      EXPECT_FALSE(file.contains("language")) << c.sent;
      EXPECT_FALSE(h.in_memory().contains("language")) << c.sent;
    }
    EXPECT_EQ(file["theme"], "light");
  }
}

TEST(Settings, NullIsSavedAndThenLoadsAsDefaults) {
  Harness h;
  ASSERT_TRUE(h.call("save_settings", {{"settings", nullptr}}).ok);
  EXPECT_EQ(test::read_text(h.current()), "null");
  EXPECT_TRUE(h.in_memory().is_null());
  EXPECT_EQ(json(h.call("load_settings").value), defaults_for(h.home));
}

TEST(Settings, FolderThatCannotBeCreatedFailsButMemoryKeepsTheValue) {
  Harness h;
  // The settings folder's parent is a file, so the folder cannot be made.
  test::write_text(h.home.settings_dir().parent_path(), "");
  json sent = {{"theme", "light"}};
  Reply r = h.call("save_settings", {{"settings", sent}});
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(r.error.rfind("Failed to create config directory: ", 0), 0u) << r.error;
  EXPECT_EQ(h.in_memory(), sent);
}

TEST(Settings, FailedWriteGivesSaveTextAndKeepsTheOldFile) {
  Harness h;
  ASSERT_TRUE(h.call("save_settings", {{"settings", {{"theme", "light"}}}}).ok);
  // A folder where the temporary file would go makes the write fail, even for root.
  fs::create_directories(h.home.settings_dir() / "settings.json.tmp");
  Reply r = h.call("save_settings", {{"settings", {{"theme", "dark"}}}});
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(r.error.rfind("Failed to save settings: ", 0), 0u) << r.error;
  EXPECT_EQ(json::parse(test::read_text(h.current()))["theme"], "light");
  EXPECT_EQ(h.in_memory()["theme"], "dark");
}

TEST(Settings, HugeAndBinaryFilesGiveDefaults) {
  Harness h;
  std::string huge = "{\"k\":\"" + std::string(20 * 1024 * 1024, 'x') + "\"}";
  test::write_text(h.current(), huge);
  EXPECT_EQ(json(h.call("load_settings").value)["k"].get<std::string>().size(), 20u * 1024 * 1024);
  test::write_text(h.current(), std::string("\0\x01\x02", 3));
  EXPECT_EQ(json(h.call("load_settings").value), defaults_for(h.home));
}

}  // namespace
}  // namespace lk
