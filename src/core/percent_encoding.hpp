// Percent-encoding of bytes, as URLs and header parameters carry them.
#pragma once

#include <string>
#include <string_view>

namespace lk {

// Every byte but the unreserved ones (A-Z a-z 0-9 - . _ ~) and those in
// `also_keep` as "%XX" (upper-case hex).
std::string percent_encode(std::string_view bytes, std::string_view also_keep = {});

// "%XX" back to its byte (a malformed escape stays as it is); with
// `plus_is_space`, "+" becomes a space, as in a query string.
std::string percent_decode(std::string_view text, bool plus_is_space = false);

}  // namespace lk
