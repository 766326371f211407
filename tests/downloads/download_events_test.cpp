// The event payloads as the page receives them.
#include <gtest/gtest.h>

#include <limits>

#include "downloads/download_events.hpp"

namespace lk {
namespace {

TEST(ProgressPayload, KeysInOrderAndTheShortestDecimalForm) {
  EXPECT_EQ(dump_json(progress_payload("id-1", 12.3f, "1MiB/s", "00:02", std::string("downloading"))),
            R"({"id":"id-1","progress":12.3,"speed":"1MiB/s","eta":"00:02","downloaded_bytes":0,"total_bytes":0,)"
            R"("stage":"downloading"})");
  // A plain widening of 3.1f to double would print as 3.0999999046325684, so the payload must
  // carry the shortest decimal that still names the float. Whole values keep their ".0", and
  // infinity and NaN become null because JSON has no number for them.
  const std::pair<float, const char*> cases[] = {
      {3.1f, "3.1"},   {99.9f, "99.9"}, {0.1f, "0.1"},        {100.0f, "100.0"},
      {0.0f, "0.0"},   {42.5f, "42.5"}, {33.33f, "33.33"},
      {std::numeric_limits<float>::infinity(), "null"}, {std::numeric_limits<float>::quiet_NaN(), "null"},
  };
  for (auto [value, text] : cases) {
    // With std::nullopt as the stage the key is left out altogether, not sent as null.
    EXPECT_EQ(dump_json(progress_payload("x", value, "", "", std::nullopt)),
              std::string(R"({"id":"x","progress":)") + text + R"(,"speed":"","eta":"","downloaded_bytes":0,"total_bytes":0})")
        << value;
  }
}

}  // namespace
}  // namespace lk
