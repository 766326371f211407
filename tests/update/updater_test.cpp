// Version order and manifest reading of the updater.
#include <gtest/gtest.h>

#include "update/updater.hpp"

namespace lk {
namespace {

TEST(UpdaterVersions, SemanticVersionOrder) {
  struct Case {
    const char* a;
    const char* b;
    // The sign expected from compare_versions(a, b): 1 when a is the later version, -1 when it is
    // the earlier, 0 when they rank the same.
    int order;
  };
  // Numbers compare as numbers, so 1.10.0 is above 1.9.9 and -2 is below -10. A pre-release ranks
  // below its release, and build text after + does not count.
  const Case cases[] = {
      {"1.1.0", "1.1.0", 0},       {"1.2.0", "1.1.0", 1},          {"1.10.0", "1.9.9", 1},
      {"v2.0.0", "1.99.99", 1},    {"1.1.0-beta.1", "1.1.0", -1},  {"1.1.0-alpha", "1.1.0-beta", -1},
      {"1.1.0-2", "1.1.0-10", -1}, {"1.1.0-rc.1", "1.1.0-rc", 1},  {"1.1.0-1", "1.1.0-a", -1},
      {"1.1.0+build.7", "1.1.0", 0},
  };
  for (const auto& c : cases) {
    auto a = parse_version(c.a);
    auto b = parse_version(c.b);
    ASSERT_TRUE(a && b) << c.a << " " << c.b;
    EXPECT_EQ(compare_versions(*a, *b), c.order) << c.a << " vs " << c.b;
    // Swapping the two sides must flip the sign.
    EXPECT_EQ(compare_versions(*b, *a), -c.order) << c.b << " vs " << c.a;
  }
  for (const char* bad : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.x", "1.2.3-", "1.2.3-a..b", "latest"}) {
    EXPECT_FALSE(parse_version(bad)) << bad;
  }
}

// Version 9.0.0 is far above 1.1.0 and the platform matches, so the file: address is the one thing
// left to refuse.
TEST(UpdaterManifest, ReleaseAddressMustBeHttp) {
  const std::string m =
      R"({"version": "9.0.0", "platforms": {"linux-x86_64": {"url": "file:///etc/passwd", "signature": "x"}}})";
  auto offer = read_update_manifest(m, "1.1.0", "linux-x86_64");
  ASSERT_FALSE(offer.ok());
  EXPECT_NE(offer.error().message().find("http"), std::string::npos);
}

}  // namespace
}  // namespace lk
