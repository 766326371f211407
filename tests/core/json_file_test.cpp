/*
 * Checks reading and writing JSON, replacing files as a whole and finding the home folder. The
 * JSON tests work on values in memory, while the file tests write real files in a temporary folder
 * of their own. The last test changes HOME for the whole process and has to put it back.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "core/file_io.hpp"
#include "core/json_util.hpp"
#include "core/paths.hpp"
#include "support/temp_home.hpp"

namespace lk {
namespace {

TEST(JsonAccessors, MemberOfTheRightTypeElseDefault) {
  // The value of "big" is 2^64 - 1, the largest a u64 can hold; read through a signed or floating
  // type it would not come back exact.
  const json doc = json::parse(R"({"s":"x","n":5,"neg":-1,"f":2.5,"b":true,"nul":null,"big":18446744073709551615})");
  EXPECT_EQ(json_str(doc, "s"), "x");
  EXPECT_EQ(json_str(doc, "n", "Unknown"), "Unknown");
  EXPECT_EQ(json_str(doc, "missing"), "");
  EXPECT_EQ(json_u64(doc, "n"), 5u);
  EXPECT_EQ(json_u64(doc, "neg"), std::nullopt);
  EXPECT_EQ(json_u64(doc, "f"), std::nullopt);
  EXPECT_EQ(json_u64(doc, "big"), 18446744073709551615ull);
  EXPECT_EQ(json_f64(doc, "f"), 2.5);
  EXPECT_EQ(json_f64(doc, "s"), std::nullopt);
  EXPECT_TRUE(json_bool(doc, "b", false));
  // A null counts as a wrong type, not as false. The default is true here so that the two can be
  // told apart.
  EXPECT_TRUE(json_bool(doc, "nul", true));
  EXPECT_EQ(json_str(json::array(), "s", "d"), "d");  // not an object at all
}

TEST(JsonParse, RefusesDeepNestingAndTrailingGarbage) {
  EXPECT_TRUE(parse_json("{\"a\": [1, 2]}  \n"));
  EXPECT_FALSE(parse_json("{\"a\": 1} x"));
  EXPECT_FALSE(parse_json("\xFF"));
  // These brackets are balanced, so only their depth can be the ground for refusal.
  EXPECT_FALSE(parse_json(std::string(100000, '[') + std::string(100000, ']')));
  // Brackets inside strings do not count as nesting.
  EXPECT_TRUE(parse_json("\"" + std::string(5000, '[') + "\""));
}

TEST(JsonDump, InvalidUtf8IsReplacedNotThrown) {
  ojson v = ojson::object();
  v["t"] = std::string("a\xFF");
  EXPECT_EQ(dump_json(v), "{\"t\":\"a\xEF\xBF\xBD\"}");
}

TEST(AtomicWrite, ReplacesWholeFileAndLeavesNoTemp) {
  test::TempDir dir;
  const auto target = dir.path() / "f.json";
  ASSERT_TRUE(write_file_atomic(target, "first"));
  ASSERT_TRUE(write_file_atomic(target, "second"));
  EXPECT_EQ(test::read_text(target), "second");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "f.json.tmp"));
}

TEST(AtomicWrite, FailureKeepsTheOldFile) {
  test::TempDir dir;
  const auto target = dir.path() / "f.json";
  ASSERT_TRUE(write_file_atomic(target, "old"));
  // The temporary file cannot be created in a folder that is not there.
  auto r = write_file_atomic(target, dir.path() / "nope" / "f.tmp", "new");
  // The error is checked before the target: the failure has to be reported as well as leave the
  // old text in place.
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message().find("No such file or directory"), std::string::npos);
  EXPECT_EQ(test::read_text(target), "old");
}

TEST(HomeFolder, FromHomeElseAccountDatabase) {
  {
    test::TempHome home;
    EXPECT_EQ(home_dir(), home.path());
    EXPECT_EQ(*app_data_dir(), home.path() / ".local" / "share" / "larkspur");
    EXPECT_EQ(*tool_dir(), home.path() / ".local" / "share" / "larkspur" / "tools");
  }
  const char* old = std::getenv("HOME");
  // The text is copied because the pointer from getenv may no longer be valid once the environment
  // changes.
  std::string saved = old ? old : "";
  ::unsetenv("HOME");
  auto fallback = home_dir();
  // HOME is restored before the assertion below, since a failing ASSERT leaves the test at once
  // and later tests would run without HOME.
  if (old) ::setenv("HOME", saved.c_str(), 1);
  ASSERT_TRUE(fallback.has_value());  // the test user has an account entry
  EXPECT_FALSE(fallback->empty());
}

}  // namespace
}  // namespace lk
