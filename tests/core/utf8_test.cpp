/*
 * Checks the UTF-8 helpers on short byte strings: replacing invalid sequences, cutting at a byte
 * limit and trimming Unicode space.
 */
#include <gtest/gtest.h>

#include "core/utf8.hpp"

namespace lk {
namespace {

TEST(Utf8, LossyReplacesInvalidSequences) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      {"\xE2\x82", "\xEF\xBF\xBD"},            // truncated 3-byte sequence: one replacement
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate half
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lossy_utf8(c.in), c.out) << c.in;
    EXPECT_TRUE(is_valid_utf8(lossy_utf8(c.in)));
  }
}

TEST(Utf8, PrefixNeverSplitsACharacter) {
  const std::string s = "ab\xE2\x82\xAC";  // "ab€"
  EXPECT_EQ(utf8_prefix(s, 2), "ab");
  // The euro sign fills bytes 2 to 4, so limits 3 and 4 both fall back to 2.
  EXPECT_EQ(utf8_prefix(s, 3), "ab");
  EXPECT_EQ(utf8_prefix(s, 4), "ab");
  EXPECT_EQ(utf8_prefix(s, 5), s);
}

TEST(Utf8, TrimsUnicodeSpace) {
  // The last two characters are U+00A0 and U+3000, which an ASCII-only trim would leave.
  EXPECT_EQ(trim_end_unicode("x \t\xC2\xA0\xE3\x80\x80"), "x");
  EXPECT_EQ(trim_unicode("\xE2\x80\x83 y "), "y");
  EXPECT_EQ(trim_unicode("   "), "");
}

}  // namespace
}  // namespace lk
