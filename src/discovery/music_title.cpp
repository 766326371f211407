/*
 * Splits a cleaned video title at its first " - ", so "A - B - C" gives artist "A" and title "B -
 * C".
 */
#include "discovery/music_title.hpp"

#include "core/utf8.hpp"
#include "discovery/link_rules.hpp"

namespace lk {

TitleGuess guess_from_title(std::string_view title) {
  TitleGuess guess;
  const std::string cleaned = clean_title(title);
  if (cleaned.empty()) {
    guess.title = std::string(trim_unicode(lossy_utf8(title)));
    return guess;
  }
  constexpr std::string_view kSeparator = " - ";
  const std::size_t at = cleaned.find(kSeparator);
  if (at != std::string::npos) {
    const std::string_view artist = trim_unicode(std::string_view(cleaned).substr(0, at));
    const std::string_view song = trim_unicode(std::string_view(cleaned).substr(at + kSeparator.size()));
    // A blank side, as in " - Song", means no usable artist, so control falls through to the whole
    // cleaned title.
    if (!artist.empty() && !song.empty()) {
      guess.artist = std::string(artist);
      guess.title = std::string(song);
      return guess;
    }
  }
  guess.title = cleaned;
  return guess;
}

}  // namespace lk
