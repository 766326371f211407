/*
 * Checks how the JSON that yt-dlp prints becomes a list of formats and a full video record.
 * Recorded outputs come from the fixture folder, and short inputs written in the tests cover
 * defaults and odd values. Each input is parsed, read into the record types and, in most tests,
 * dumped as JSON again, so the comparison covers member order and number format as well as values.
 * The formats reader is tested alone first, then as part of the whole record.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/json_util.hpp"
#include "discovery/video_info.hpp"
#include "support/temp_home.hpp"

namespace lk {
namespace {

// A file that does not parse is reported under its name, and the test goes on with a null value.
// ASSERT cannot be used here, because it needs a function that returns nothing.
json fixture(const std::string& name) {
  auto v = parse_json(test::read_text(std::string(LARKSPUR_TEST_FIXTURES) + "/ytdlp/" + name));
  EXPECT_TRUE(v) << name;
  return v.value_or(json());
}

// A missing extension or quality reads "unknown", while the other missing members are null. Format
// 22 has a quality of 720p although its note is null, so the quality does not depend on the note
// alone.
TEST(ParseFormats, RecordedFormatsInOrderWithSkipsAndDefaults) {
  // The pieces join into one line without spaces, the form dump_json writes; a space added between
  // members would fail the comparison.
  const std::string expected =
      R"([{"formatId":"sb0","ext":"mhtml","quality":"storyboard","filesize":null,"resolution":"320x180","fps":null,)"
      R"("vcodec":"none","acodec":"none","tbr":null,"formatNote":"storyboard"},)"
      R"({"formatId":"140","ext":"m4a","quality":"medium","filesize":3446029,"resolution":"audio only","fps":null,)"
      R"("vcodec":"none","acodec":"mp4a.40.2","tbr":129.5,"formatNote":"medium"},)"
      R"({"formatId":"137","ext":"mp4","quality":"1080p60","filesize":null,"resolution":"1920x1080","fps":60,)"
      R"("vcodec":"avc1.640028","acodec":"none","tbr":4400.123,"formatNote":"1080p60"},)"
      R"({"formatId":"22","ext":"mp4","quality":"720p","filesize":null,"resolution":"1280x720","fps":null,)"
      R"("vcodec":"avc1.64001F","acodec":"mp4a.40.2","tbr":1234.0,"formatNote":null},)"
      R"({"formatId":"hls-1","ext":"unknown","quality":"unknown","filesize":null,"resolution":null,"fps":5,)"
      R"("vcodec":null,"acodec":null,"tbr":null,"formatNote":null},)"
      R"({"formatId":"hls-2","ext":"unknown","quality":"unknown","filesize":null,"resolution":null,"fps":null,)"
      R"("vcodec":null,"acodec":null,"tbr":null,"formatNote":null}])";
  EXPECT_EQ(dump_json(to_json(parse_formats(fixture("video-formats.json")))), expected);
}

// A missing or wrongly typed "formats" member means no formats, not an error. The same goes for a
// root that is an array, even when its entry looks like a format.
TEST(ParseFormats, AnythingButAFormatsArrayGivesNothing) {
  for (const char* text : {R"({"formats": {"a": 1}})", R"({"formats": null})", R"({})", R"([{"format_id": "x"}])",
                           R"("text")", R"({"formats": []})"}) {
    // The dereference needs valid JSON: each text in the list parses, and only its shape is
    // unusual.
    EXPECT_TRUE(parse_formats(*parse_json(text)).empty()) << text;
  }
}

TEST(VideoInfoFromYtdlp, RecordedGenericClip) {
  // Debian's yt-dlp on a plain file from a loopback server: no duration,
  // thumbnail, uploader or sizes.
  const VideoInfo v = video_info_from_ytdlp(fixture("generic-clip.json"));
  // Missing members have two kinds of default: thumbnail, duration and uploader get an empty text,
  // zero and "Unknown", while the optional ones are null. The track takes the title, but the
  // artist stays null because there is no channel to take it from.
  EXPECT_EQ(dump_json(to_json(v)),
            R"({"id":"clip","title":"clip","url":"http://127.0.0.1:18777/clip.mp4","thumbnail":"","duration":0,)"
            R"("uploader":"Unknown","formats":[{"formatId":"mp4","ext":"mp4","quality":"unknown","filesize":null,)"
            R"("resolution":null,"fps":null,"vcodec":null,"acodec":null,"tbr":null,"formatNote":null}],)"
            R"("description":null,"view_count":null,"upload_date":"20261215",)"
            R"("webpage_url":"http://127.0.0.1:18777/clip.mp4","channel":null,"channel_id":null,"like_count":null,)"
            R"("is_live":null,"artist":null,"album":null,"track":"clip","release_year":null,"chapters":null})");
}

// The artist comes from the channel, "C", and not from the uploader, "U". The track takes the
// title only if the input had one as text: with the number 5 the title becomes "Unknown" but the
// track is null. The duration must be a whole number that is not negative, so 212.5 gives 0 and is
// not rounded. The view count is unsigned here: -1 gives null and the largest 64-bit value is
// kept, unlike in search results, where the count is signed.
TEST(VideoInfoFromYtdlp, MembersAndDefaults) {
  struct Case {
    std::string input;
    std::string expected;  // the record without "formats"
  } cases[] = {
      {R"({"id":"a","title":"T","webpage_url":"https://w/a","thumbnail":"https://i/a.jpg","duration":212,)"
       R"("uploader":"U","description":"D","view_count":10,"upload_date":"20240101","channel":"C",)"
       R"("channel_id":"UC1","like_count":3,"is_live":false})",
       R"({"id":"a","title":"T","url":"https://w/a","thumbnail":"https://i/a.jpg","duration":212,"uploader":"U",)"
       R"("description":"D","view_count":10,"upload_date":"20240101","webpage_url":"https://w/a","channel":"C",)"
       R"("channel_id":"UC1","like_count":3,"is_live":false,"artist":"C","album":null,"track":"T","release_year":null,)"
       R"("chapters":null})"},
      // Fractional, negative and oversized numbers; members of other types.
      {R"({"duration":212.5,"view_count":-1,"like_count":"12","is_live":"yes","title":5,"id":null})",
       R"({"id":"","title":"Unknown","url":"","thumbnail":"","duration":0,"uploader":"Unknown","description":null,)"
       R"("view_count":null,"upload_date":null,"webpage_url":"","channel":null,"channel_id":null,"like_count":null,)"
       R"("is_live":null,"artist":null,"album":null,"track":null,"release_year":null,"chapters":null})"},
      {R"({"duration":-3,"view_count":18446744073709551615})",
       R"({"id":"","title":"Unknown","url":"","thumbnail":"","duration":0,"uploader":"Unknown","description":null,)"
       R"("view_count":18446744073709551615,"upload_date":null,"webpage_url":"","channel":null,"channel_id":null,)"
       R"("like_count":null,"is_live":null,"artist":null,"album":null,"track":null,"release_year":null,)"
       R"("chapters":null})"},
      // Only the low 32 bits of the length are kept.
      {R"({"duration":4294967303})",
       R"({"id":"","title":"Unknown","url":"","thumbnail":"","duration":7,"uploader":"Unknown","description":null,)"
       R"("view_count":null,"upload_date":null,"webpage_url":"","channel":null,"channel_id":null,"like_count":null,)"
       R"("is_live":null,"artist":null,"album":null,"track":null,"release_year":null,"chapters":null})"},
      // Not an object: every member takes its default.
      {R"([1,2])",
       R"({"id":"","title":"Unknown","url":"","thumbnail":"","duration":0,"uploader":"Unknown","description":null,)"
       R"("view_count":null,"upload_date":null,"webpage_url":"","channel":null,"channel_id":null,"like_count":null,)"
       R"("is_live":null,"artist":null,"album":null,"track":null,"release_year":null,"chapters":null})"},
  };
  for (const auto& c : cases) {
    ojson j = to_json(video_info_from_ytdlp(*parse_json(c.input)));
    // Checked apart from the text so that the cases need not repeat it. With no formats in the
    // input, the member must be an empty array; were it missing, this access would add a null,
    // which is not equal to one.
    EXPECT_EQ(j["formats"], ojson::array()) << c.input;
    // Removing the member leaves the order of the others unchanged, so the rest can still be
    // compared as text.
    j.erase("formats");
    EXPECT_EQ(dump_json(j), c.expected) << c.input;
  }
}

}  // namespace
}  // namespace lk
