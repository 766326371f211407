// Cases of the music rules shared by the unit tests and the tests that run
// the real yt-dlp. The channel cases are the page's own (the artist shown
// beside a video in ui/tests/rules.test.ts), so the page and the tags agree.
#pragma once

#include <array>
#include <string_view>

namespace lk::test {

struct ChannelCase {
  std::string_view channel;
  std::string_view artist;
};

inline constexpr std::array<ChannelCase, 10> kChannelCases = {{
    {"Daft Punk - Topic", "Daft Punk"},
    {"DaftPunkVEVO", "DaftPunk"},
    {"  Artist-topic ", "Artist"},
    {"Simon & Garfunkel", "Simon & Garfunkel"},
    {"VEVO", ""},
    {"", ""},
    {"Artist VEVO - Topic", "Artist"},
    {"Topic", "Topic"},
    {"Vevo Fan Club - Topic", "Vevo Fan Club"},
    {"Band - Topic VEVO", "Band - Topic"},
}};

}  // namespace lk::test
