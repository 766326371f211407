// The User-Agent of the back end's own requests to YouTube (video details,
// the search results page): an ordinary desktop browser's.
#pragma once

#include <string_view>

namespace lk {

inline constexpr std::string_view BROWSER_USER_AGENT =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/126.0 "
    "Safari/537.36";

}  // namespace lk
