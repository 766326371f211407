/*
 * Starts the whole back end in a temporary home and checks what it made of the settings file and
 * the index found there. Each test writes its files before it calls BackEnd::start, since start-up
 * is what reads them. The results are seen through the downloads object, the file system and, for
 * the settings, a coroutine run on the back end's own executor.
 */
#include <gtest/gtest.h>

#include <future>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "app/back_end.hpp"
#include "settings/settings_store.hpp"
#include "support/temp_home.hpp"

namespace lk {
namespace {

namespace fs = std::filesystem;

TEST(Startup, SlotsFromMaxConcurrentDownloads) {
  struct Case {
    const char* stored;
    std::size_t slots;
  };
  // A whole number out of range is brought to the nearest limit, while a value of the wrong kind
  // or sign falls back to 3: 0 gives 1 and 11 gives 10, but -4, 2.5 and "5" give 3. 1e300 parses
  // as a floating-point number, so it takes the fallback, unlike the largest unsigned 64-bit
  // integer, which is capped.
  const Case cases[] = {
      {nullptr, 3},
      {R"({"maxConcurrentDownloads": 0})", 1},
      {R"({"maxConcurrentDownloads": 1})", 1},
      {R"({"maxConcurrentDownloads": 5})", 5},
      {R"({"maxConcurrentDownloads": "5"})", 3},
      {R"({"maxConcurrentDownloads": 2.5})", 3},
      {R"({"maxConcurrentDownloads": -4})", 3},
      {R"({"maxConcurrentDownloads": null})", 3},
      {R"({"maxConcurrentDownloads": 10})", 10},
      {R"({"maxConcurrentDownloads": 11})", 10},
      {R"({"maxConcurrentDownloads": 18446744073709551615})", 10},
      {R"({"maxConcurrentDownloads": 1e300})", 3},
      {"not json", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored ? c.stored : "(no file)");
    // A new home for each case, so the first one finds no settings file at all.
    test::TempHome home;
    if (c.stored) test::write_text(home.settings_file(), c.stored);
    auto be = BackEnd::start({});
    EXPECT_EQ(be->downloads()->slot_limit(), c.slots);
  }
}

TEST(Startup, CreatesTheDefaultFolderButNotAStoredOne) {
  test::TempHome home;
  const fs::path elsewhere = home.path() / "Music" / "Chosen";
  test::write_text(home.settings_file(),
                   std::string(R"({"downloadPath": ")") + elsewhere.string() + "\"}");
  auto be = BackEnd::start({});
  EXPECT_TRUE(fs::is_directory(home.path() / "Downloads" / "YouTube"));
  EXPECT_FALSE(fs::exists(elsewhere));
  EXPECT_EQ(be->downloads()->indexed(), 0u);
}

TEST(Startup, LoadsTheIndexAndStoredSettings) {
  test::TempHome home;
  test::write_text(home.settings_file(), R"({"theme": "light", "defaultQuality": "720p"})");
  test::write_text(home.index_file(), "{\"/m\\u0000id\": \"a.mp3\"}");
  auto be = BackEnd::start({});
  EXPECT_EQ(be->downloads()->indexed(), 1u);
  // Start-up merges without moving "defaultQuality" forward (only load_settings does).
  std::promise<json> p;
  auto settings = be->context()->state.settings;
  boost::asio::co_spawn(
      be->runtime().executor(),
      [&]() -> boost::asio::awaitable<void> {
        auto s = co_await settings->lock();
        p.set_value(*s);
      },
      boost::asio::detached);
  json s = p.get_future().get();
  EXPECT_EQ(s["theme"], "light");
  EXPECT_EQ(s["defaultQuality"], "720p");
  EXPECT_EQ(s["preferredQuality"], "best");
}

}  // namespace
}  // namespace lk
