/*
 * Wraps the JSON library so that callers get results instead of parse exceptions. Each parse first
 * measures nesting in the raw text, and only text within the limit reaches the library;
 * serialising replaces malformed UTF-8 instead of throwing.
 */
#include "core/json_util.hpp"

#include <charconv>

namespace lk {

ojson shortest_float(float v) {
  // JSON has no notation for infinity or NaN, so these become null.
  if (!std::isfinite(v)) return nullptr;
  // The shortest text that reads back as the same float, read as a double:
  // the double the wire then prints is that same short text.
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  // Plain widening of 0.1f would print as 0.10000000149011612; parsing the short text "0.1" as a
  // double gives 0.1.
  double wide = v;
  std::from_chars(buf, res.ptr, wide);
  return wide;
}

// Counts open brackets outside strings without validating the text. With limit 2, "[[[[" stops at
// the third bracket and returns 3, enough to show the limit was passed.
std::size_t json_nesting_depth(std::string_view text, std::size_t limit) {
  std::size_t depth = 0, max_depth = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      // The character after a backslash is skipped, so an escaped quote does not end the string.
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > max_depth) {
        max_depth = depth;
        if (max_depth > limit) return max_depth;
      }
    } else if (c == ']' || c == '}') {
      // Stray closing brackets must not wrap the unsigned depth; the parser rejects them later.
      if (depth > 0) --depth;
    }
  }
  return max_depth;
}

template <class J>
static Result<J> parse_impl(std::string_view text, std::size_t max_depth) {
  // Checked before parsing so that an overly deep value is never built; the library recurses once
  // per level when serialising.
  if (json_nesting_depth(text, max_depth) > max_depth) {
    return make_error("nesting deeper than " + std::to_string(max_depth) + " levels");
  }
  try {
    return J::parse(text.begin(), text.end());
  } catch (const typename J::exception& e) {
    return make_error(e.what());
  }
}

template <class J>
static std::optional<J> parse_or_nothing(std::string_view text, std::size_t max_depth) {
  auto parsed = parse_impl<J>(text, max_depth);
  // The error text is dropped here. A valid "null" document still yields a value, distinct from
  // nothing.
  if (!parsed) return std::nullopt;
  return std::move(parsed).value();
}

std::optional<json> parse_json(std::string_view text, std::size_t max_depth) {
  return parse_or_nothing<json>(text, max_depth);
}

std::optional<ojson> parse_ojson(std::string_view text, std::size_t max_depth) {
  return parse_or_nothing<ojson>(text, max_depth);
}

Result<json> parse_json_or_error(std::string_view text, std::size_t max_depth) {
  return parse_impl<json>(text, max_depth);
}

std::string dump_json(const ojson& v, int indent) {
  // Non-ASCII text is written unescaped, and a negative indent gives compact output on one line.
  return v.dump(indent, ' ', false, ojson::error_handler_t::replace);
}

std::string dump_json(const json& v, int indent) {
  return v.dump(indent, ' ', false, json::error_handler_t::replace);
}

}  // namespace lk
