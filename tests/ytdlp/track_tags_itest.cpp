// The rules Larkspur hands to yt-dlp as patterns, checked with yt-dlp's own
// parser and Python's regular expressions.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/json_util.hpp"
#include "core/process.hpp"
#include "support/async_test.hpp"
#include "support/music_cases.hpp"
#include "support/temp_home.hpp"
#include "ytdlp/track_tags.hpp"

namespace lk {
namespace {

// yt-dlp cleans a channel's name the way channel_artist does: the action
// metadata_args gives it, read by yt-dlp's option parser, applied to each
// of the shared cases with an artist yt-dlp did not find.
TEST(TrackTagsInYtdlp, ChannelRuleAgreesWithChannelArtist) {
  if (!std::filesystem::exists("/usr/bin/python3")) GTEST_SKIP() << "the system's python3 is needed";
  const auto args = metadata_args({}, {});
  auto channel = std::find_if(args.begin(), args.end(),
                              [](const std::string& a) { return a.find("%(channel,uploader|)s") != std::string::npos; });
  ASSERT_NE(channel, args.end());
  ASSERT_EQ(*(channel - 1), "--parse-metadata");

  json cases = json::array();
  for (const auto& c : test::kChannelCases) cases.push_back(std::string(c.channel));
  test::TempDir dir;
  test::write_text(dir.path() / "input.json", json{{"action", *channel}, {"channels", cases}}.dump());
  test::write_text(dir.path() / "apply.py", R"(
import json, re, sys
from yt_dlp.options import create_parser
from yt_dlp.postprocessor.metadataparser import MetadataFromFieldPP, MetadataParserPP
data = json.load(open(sys.argv[1]))
opts, _ = create_parser().parse_args(['--parse-metadata', data['action']])
(when, actions), = opts.parse_metadata.items()
assert when == 'pre_process', when
_, source, target = MetadataFromFieldPP.to_action(actions[0])
pattern = re.compile(MetadataParserPP.format_to_regex(target))
out = []
for channel in data['channels']:
    # The text yt-dlp parses when it found no artist: an empty one, the gap, the channel.
    text = source.replace('%(meta_artist|)s', '').replace('%(channel,uploader|)s', channel)
    m = pattern.search(text)
    out.append(m.group('meta_artist') if m else None)
print(json.dumps(out))
)");
  Runtime rt{1, 1};
  auto run = test::run_sync(rt, [&] {
    return run_process("/usr/bin/python3", {(dir.path() / "apply.py").string(), (dir.path() / "input.json").string()});
  });
  ASSERT_TRUE(run) << run.error().message();
  ASSERT_EQ(run->exit_code, 0) << run->err;
  const auto got = parse_json(run->out);
  ASSERT_TRUE(got && got->is_array()) << run->out;
  ASSERT_EQ(got->size(), test::kChannelCases.size());
  for (std::size_t i = 0; i < got->size(); ++i) {
    const auto& c = test::kChannelCases[i];
    EXPECT_EQ((*got)[i], std::string(c.artist)) << c.channel;
    EXPECT_EQ(channel_artist(c.channel), c.artist) << c.channel;
  }
}

}  // namespace
}  // namespace lk
