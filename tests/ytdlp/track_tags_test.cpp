/*
 * Runs the tag rules on fixed inputs and compares exact results, with no yt-dlp or Python
 * involved. Tags take two ways in: track_tags_from_json checks given JSON strictly and answers
 * with an error, while stored_track_tags reads back what to_json wrote and skips what it can't
 * use. The accepted cases go through both in turn, so a change to the stored form has to keep the
 * two in step.
 */
#include <gtest/gtest.h>

#include <string>

#include "support/music_cases.hpp"
#include "ytdlp/track_tags.hpp"

namespace lk {
namespace {

TEST(ChannelArtist, EndingsComeOffAsOnThePage) {
  // The yt-dlp integration test runs this same table, so a new case must hold for both the C++
  // rule and the pattern.
  for (const auto& c : test::kChannelCases) EXPECT_EQ(channel_artist(c.channel), c.artist) << c.channel;
}

TEST(TagText, ControlCharactersTrimmingAndLength) {
  EXPECT_EQ(tag_text("  Night\nDrive\t\r "), "Night Drive");
  // The literal is split because a hex escape would otherwise take in the b as another digit.
  EXPECT_EQ(tag_text("a\x1f" "b"), "a b");
  // A lone 0xFF is not valid UTF-8 and becomes U+FFFD, three bytes long.
  EXPECT_EQ(tag_text("bad\xFF"), "bad\xEF\xBF\xBD");
  EXPECT_EQ(tag_text(" \n "), std::nullopt);
  // One byte of room is left and the next character needs two, so it is dropped whole, along with
  // the tail.
  const std::string long_text(kMaxTagBytes - 1, 'x');
  EXPECT_EQ(tag_text(long_text + "\xC3\xA9" "tail"), long_text);  // never half a character
}

TEST(TrackTagsFromJson, AcceptedForms) {
  struct Case {
    const char* input;
    const char* stored;  // to_json of what was read
  } cases[] = {
      {R"(null)", R"({})"},
      {R"({})", R"({})"},
      {R"({"title":" Song ","artist":"A","album":"B","albumArtist":"C","track":3,"trackTotal":"12",)"
       R"("year":2021,"genre":"Pop"})",
       R"({"title":"Song","artist":"A","album":"B","albumArtist":"C","year":"2021","genre":"Pop","track":3,)"
       R"("trackTotal":12})"},
      // Null, empty and blank members are not given; unknown members are ignored.
      {R"({"title":null,"artist":"","album":"  ","track":"","year":null,"extra":[1]})", R"({})"},
      {R"({"year":"1999-05","track":" 7 "})", R"({"year":"1999-05","track":7})"},
  };
  for (const auto& c : cases) {
    auto tags = track_tags_from_json(*parse_json(c.input));
    ASSERT_TRUE(tags) << c.input << ": " << tags.error().message();
    // Compared as text, so member order counts: year and genre come before track, whatever the
    // input's order.
    EXPECT_EQ(dump_json(to_json(*tags)), c.stored) << c.input;
    // What is stored reads back the same.
    EXPECT_EQ(stored_track_tags(*parse_ojson(dump_json(to_json(*tags)))), *tags) << c.input;
  }
}

TEST(TrackTagsFromJson, RefusedFormsNameTheMember) {
  struct Case {
    const char* input;
    const char* error;
  } cases[] = {
      {R"("Artist - Song")", "tags must be an object"},
      {R"([])", "tags must be an object"},
      {R"({"artist":5})", "tags.artist must be text"},
      {R"({"year":20.5})", "tags.year must be text"},
      {R"({"genre":{"a":1}})", "tags.genre must be text"},
      {R"({"track":0})", "tags.track must be a whole number from 1 to 9999"},
      {R"({"track":-2})", "tags.track must be a whole number from 1 to 9999"},
      {R"({"trackTotal":10000})", "tags.trackTotal must be a whole number from 1 to 9999"},
      {R"({"track":"3a"})", "tags.track must be a whole number from 1 to 9999"},
      {R"({"track":1.5})", "tags.track must be a whole number from 1 to 9999"},
      {R"({"track":true})", "tags.track must be a whole number from 1 to 9999"},
  };
  for (const auto& c : cases) {
    auto tags = track_tags_from_json(*parse_json(c.input));
    ASSERT_FALSE(tags) << c.input;
    EXPECT_EQ(tags.error().message(), c.error) << c.input;
  }
}

TEST(StoredTrackTags, MembersOfTheWrongTypeAreDropped) {
  // A track of "3" is dropped here, though track_tags_from_json takes numbers written as text.
  const auto tags = stored_track_tags(*parse_ojson(R"({"title":5,"artist":"A","track":"3","trackTotal":12})"));
  TrackTags expected;
  expected.artist = "A";
  expected.track_total = 12;
  EXPECT_EQ(tags, expected);
  EXPECT_TRUE(stored_track_tags(*parse_ojson("[1]")).empty());
}

}  // namespace
}  // namespace lk
