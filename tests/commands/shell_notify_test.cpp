// The arguments of "shell.notify", as the window and the dev host read them.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "commands/shell.hpp"

namespace lk {
namespace {

// Table-driven checks of read_notify_request, which turns a JSON argument object into a title,
// body, optional path and button label or into an error, and of notify_payload, which turns title,
// body and path back into JSON. The functions are called directly, so no window or host runs. A
// missing, null or empty path comes out as no path, and a missing or null body as an empty text,
// whereas a value of another type refuses the whole request.
TEST(ShellNotify, ReadsTitleBodyAndPathAndRefusesAnythingElse) {
  struct Case {
    std::string name;
    json args;
    bool ok;
    std::string title, body;
    std::optional<std::string> path;
  };
  const std::vector<Case> cases = {
      {"full", {{"title", "Download complete"}, {"body", "Song"}, {"path", "/m/Song.mp3"}}, true,
       "Download complete", "Song", "/m/Song.mp3"},
      {"no path", {{"title", "Download failed"}, {"body", "ERROR: gone"}}, true, "Download failed", "ERROR: gone", {}},
      {"null path and body", {{"title", "T"}, {"body", nullptr}, {"path", nullptr}}, true, "T", "", {}},
      {"empty path: no button", {{"title", "T"}, {"body", "b"}, {"path", ""}}, true, "T", "b", {}},
      {"no body", {{"title", "T"}}, true, "T", "", {}},
      {"empty title", {{"title", ""}, {"body", "b"}}, false, "", "", {}},
      {"no title", {{"body", "b"}}, false, "", "", {}},
      {"title not text", {{"title", 3}}, false, "", "", {}},
      {"body not text", {{"title", "T"}, {"body", {1, 2}}}, false, "", "", {}},
      {"path not text", {{"title", "T"}, {"path", true}}, false, "", "", {}},
      {"not an object", json::array({"T", "b"}), false, "", "", {}},
      {"null", nullptr, false, "", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = read_notify_request(c.args);
    // A mismatch has to end the test here, because the lines below read error() or value()
    // according to what the case expects.
    ASSERT_EQ(r.ok(), c.ok);
    if (!c.ok) {
      // One text covers each refusal in the table, whichever argument was at fault.
      EXPECT_EQ(r.error().message(),
                "shell.notify needs a \"title\" text, a \"body\" text and an optional \"path\" text");
      continue;
    }
    EXPECT_EQ(r.value().title, c.title);
    EXPECT_EQ(r.value().body, c.body);
    EXPECT_EQ(r.value().path, c.path);
  }
}

TEST(ShellNotify, TheButtonsLabelComesFromThePage) {
  struct Case {
    std::string name;
    std::optional<json> label;  // nothing: not sent
    bool ok;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {"absent", std::nullopt, true, "Show in folder"},
      {"null", json(nullptr), true, "Show in folder"},
      {"empty", json(""), true, "Show in folder"},
      {"the page's words", json("Arat\u0103 \u00een dosar"), true, "Arat\u0103 \u00een dosar"},
      {"not text", json(3), false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json args = {{"title", "T"}, {"path", "/m/a.mp3"}};
    // Leaving the key out and sending an explicit null are separate cases; both, like an empty
    // text, give the default label, while a number refuses the request.
    if (c.label) args["revealLabel"] = *c.label;
    auto r = read_notify_request(args);
    ASSERT_EQ(r.ok(), c.ok);
    if (c.ok) {
      EXPECT_EQ(r.value().reveal_label, c.shown);
    }
  }
}

TEST(ShellNotify, LongTextsAreCutWithoutSplittingACharacter) {
  std::string title;
  for (int i = 0; i < 150; ++i) title += "\xC3\xA9";  // 300 bytes of "é"
  auto r = read_notify_request({{"title", title}, {"body", std::string(5000, 'x')}});
  ASSERT_TRUE(r.ok());
  // 200 bytes are exactly 100 two-byte characters, so this cut already falls between characters.
  // The three-byte ellipsis comes on top of the limit.
  std::string cut = title.substr(0, 200);
  cut.append("\xE2\x80\xA6");
  EXPECT_EQ(r.value().title, cut);
  // The body has its own limit: 5000 bytes are cut to 1000, plus three for the ellipsis.
  EXPECT_EQ(r.value().body.size(), 1000u + 3u);
  // one more byte and the cut would fall inside a character: it moves back
  std::string shifted = "x";
  shifted.append(title);
  auto odd = read_notify_request({{"title", shifted}});
  ASSERT_TRUE(odd.ok());
  // Behind the "x" the characters start at odd offsets, and one takes up bytes 199 and 200.
  // Keeping 200 bytes would split it, so 199 remain: the "x" and 99 whole characters.
  std::string expected = shifted.substr(0, 199);
  expected.append("\xE2\x80\xA6");
  EXPECT_EQ(odd.value().title, expected);
}

TEST(ShellNotify, PayloadCarriesThePathOnlyWhenThereIsOne) {
  // The comparison is on the dumped text, so the order of the keys counts as well as their values.
  EXPECT_EQ(notify_payload({"Download complete", "Song", "/m/Song.mp3"}).dump(),
            R"({"title":"Download complete","body":"Song","path":"/m/Song.mp3"})");
  // Without a path the key is left out, not written as null.
  EXPECT_EQ(notify_payload({"2 downloads failed", "A\nB", std::nullopt}).dump(),
            R"({"title":"2 downloads failed","body":"A\nB"})");
}

}  // namespace
}  // namespace lk
