// UTF-8 helpers: validation, lossy conversion (invalid sequences become
// U+FFFD), and cutting at character boundaries.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace lk {

bool is_valid_utf8(std::string_view bytes);

// Every maximal invalid subsequence is replaced by U+FFFD, the way Rust's
// String::from_utf8_lossy and most decoders do it.
std::string lossy_utf8(std::string_view bytes);

// The longest prefix of `text` (valid UTF-8) of at most `max_bytes` bytes that
// ends on a character boundary.
std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes);

// Removes trailing Unicode white space.
std::string_view trim_end_unicode(std::string_view text);
std::string_view trim_unicode(std::string_view text);

// Decodes one code point at `pos`; returns U+FFFD and advances one byte on an
// invalid sequence.
char32_t next_code_point(std::string_view text, std::size_t& pos);
void append_utf8(std::string& out, char32_t cp);
bool is_unicode_space(char32_t cp);

// The words of `text`: the pieces between runs of Unicode white space
// (views into `text`).
std::vector<std::string_view> split_words(std::string_view text);

}  // namespace lk
