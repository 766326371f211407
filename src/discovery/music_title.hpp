// What a video's title says about the song: the common "Artist - Title"
// convention, read from the cleaned title.
#pragma once

#include <string_view>

#include "ytdlp/track_tags.hpp"

namespace lk {

// The title is cleaned first (clean_title: promotional notes gone, "–",
// "—", "|" and the like turned into " - "). When it then holds " - " with
// text on both sides, the part before the first one is the artist (a
// featured artist, "feat." or "ft.", stays with it) and the rest the song's
// title; otherwise the whole cleaned title is the song's title and there is
// no artist. A title that cleans to nothing is kept as it was, trimmed.
TitleGuess guess_from_title(std::string_view title);

}  // namespace lk
