// Readers of outside JSON (yt-dlp, YouTube, GitHub, stored files) never fail
// on a missing or mistyped member: each accessor returns the member when it
// has the expected type, else the caller's default.
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.hpp"

namespace lk {

using json = nlohmann::json;                // objects keep keys sorted
using ojson = nlohmann::ordered_json;       // records with a fixed key order

template <class J>
const J* json_member(const J& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  if (it == obj.end()) return nullptr;
  return &*it;
}

template <class J>
std::string json_str(const J& obj, std::string_view key, std::string_view def = "") {
  const J* m = json_member(obj, key);
  if (m != nullptr && m->is_string()) return m->template get<std::string>();
  return std::string(def);
}

template <class J>
std::optional<std::string> json_opt_str(const J& obj, std::string_view key) {
  const J* m = json_member(obj, key);
  if (m != nullptr && m->is_string()) return m->template get<std::string>();
  return std::nullopt;
}

template <class J>
bool json_bool(const J& obj, std::string_view key, bool def) {
  const J* m = json_member(obj, key);
  if (m != nullptr && m->is_boolean()) return m->template get<bool>();
  return def;
}

// A non-negative integer (a JSON number without fraction or exponent that
// fits in 64 bits); fractional, negative and non-number values give nothing.
template <class J>
std::optional<std::uint64_t> json_u64_value(const J& v) {
  if (v.is_number_unsigned()) return v.template get<std::uint64_t>();
  if (v.is_number_integer()) {
    auto i = v.template get<std::int64_t>();
    if (i >= 0) return static_cast<std::uint64_t>(i);
  }
  return std::nullopt;
}

template <class J>
std::optional<std::uint64_t> json_u64(const J& obj, std::string_view key) {
  const J* m = json_member(obj, key);
  if (m == nullptr) return std::nullopt;
  return json_u64_value(*m);
}

// Any JSON number as a double.
template <class J>
std::optional<double> json_f64(const J& obj, std::string_view key) {
  const J* m = json_member(obj, key);
  if (m != nullptr && m->is_number()) return m->template get<double>();
  return std::nullopt;
}

// A double for the wire: null when not finite.
inline ojson finite_or_null(double v) { return std::isfinite(v) ? ojson(v) : ojson(nullptr); }

// A single-precision value for the wire by its shortest decimal form (3.1f
// goes out as 3.1, not as the wider double nearest to it); null when not
// finite or absent.
ojson shortest_float(float v);
inline ojson shortest_float(const std::optional<float>& v) { return v ? shortest_float(*v) : ojson(nullptr); }

// An optional value for the wire: null when absent.
template <class T>
ojson json_or_null(const std::optional<T>& v) {
  return v ? ojson(*v) : ojson(nullptr);
}

// Parses outside text without exceptions. Deeply nested documents are
// refused (nothing returned) so that no reader can be driven into unbounded
// recursion. Trailing white space is allowed, anything else is not.
std::optional<json> parse_json(std::string_view text, std::size_t max_depth = 512);
std::optional<ojson> parse_ojson(std::string_view text, std::size_t max_depth = 512);
// The same with a readable error: the parser's, or "nesting deeper than N
// levels".
Result<json> parse_json_or_error(std::string_view text, std::size_t max_depth = 512);

// Nesting depth of a JSON text (brackets outside strings); stops counting
// once it passes `limit`.
std::size_t json_nesting_depth(std::string_view text, std::size_t limit);

// Serialises for the wire or a file; invalid UTF-8 in strings is replaced
// rather than thrown.
std::string dump_json(const ojson& v, int indent = -1);
std::string dump_json(const json& v, int indent = -1);

}  // namespace lk
