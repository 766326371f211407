/*
 * Finds values in request targets and Cookie headers, compares access tokens, builds the token's
 * cookie and limits wrong guesses per address. The limiter keeps its entries in a map and their
 * addresses in a list ordered by latest failure; both change together under one mutex. A caller
 * asks locked() before judging a token and reports a wrong one through failed(), which forgets old
 * addresses, counts the guess and sets the lock.
 */
#include "web/access.hpp"

#include <openssl/crypto.h>

#include <algorithm>
#include <cctype>

#include "core/percent_encoding.hpp"
#include "core/sha256.hpp"
#include "core/text.hpp"

namespace lk {

namespace {

using Digest = Sha256Digest;

}  // namespace

// Hashing first gives both sides the same length, so the constant-time comparison reveals neither
// the token's length nor where a guess differs. An empty expected token matches nothing, not even
// an empty guess.
bool token_matches(std::string_view presented, std::string_view expected) {
  const Digest a = sha256(presented);
  const Digest b = sha256(expected);
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0 && !expected.empty();
}

// Removes each occurrence of the parameter and leaves the rest as written: "/a?token=x&b=1#f"
// without "token" is "/a?b=1#f". The question mark goes when no parameter is left.
std::string without_query_param(std::string_view target, std::string_view key) {
  const auto q = target.find('?');
  if (q == std::string_view::npos) return std::string(target);
  std::string_view query = target.substr(q + 1);
  std::string_view fragment;
  if (auto h = query.find('#'); h != std::string_view::npos) {
    fragment = query.substr(h);
    query = query.substr(0, h);
  }
  std::string kept;
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    // Names are compared after decoding, so "%74oken" is removed as "token" too.
    if (!pair.empty() && percent_decode(pair.substr(0, pair.find('=')), true) != key) {
      if (!kept.empty()) kept += '&';
      kept += pair;
    }
    if (amp == std::string_view::npos) break;
    query = query.substr(amp + 1);
  }
  std::string out(target.substr(0, q));
  if (!kept.empty()) out += "?" + kept;
  out += fragment;
  return out;
}

// The first match wins. A name without "=" gives an empty string, which differs from nothing, the
// answer for an absent parameter.
std::optional<std::string> query_param(std::string_view target, std::string_view key) {
  const auto q = target.find('?');
  if (q == std::string_view::npos) return std::nullopt;
  std::string_view query = target.substr(q + 1);
  if (auto h = query.find('#'); h != std::string_view::npos) query = query.substr(0, h);
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    const auto eq = pair.find('=');
    if (percent_decode(pair.substr(0, eq), true) == key) {
      return eq == std::string_view::npos ? std::string() : percent_decode(pair.substr(eq + 1), true);
    }
    if (amp == std::string_view::npos) break;
    query = query.substr(amp + 1);
  }
  return std::nullopt;
}

// A header may carry one name several times, so the values are returned in header order: t="x";
// t=y gives x and y for "t".
std::vector<std::string> cookie_values(std::string_view header, std::string_view name) {
  std::vector<std::string> found;
  while (!header.empty()) {
    const auto semi = header.find(';');
    const std::string_view pair = trim_ascii(header.substr(0, semi));
    const auto eq = pair.find('=');
    if (eq != std::string_view::npos && trim_ascii(pair.substr(0, eq)) == name) {
      std::string_view value = trim_ascii(pair.substr(eq + 1));
      // The length check keeps a single quote character from counting as both the opening and the
      // closing one.
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
      found.emplace_back(value);
    }
    if (semi == std::string_view::npos) break;
    header = header.substr(semi + 1);
  }
  return found;
}

std::optional<std::string> cookie_value(std::string_view header, std::string_view name) {
  auto all = cookie_values(header, name);
  if (all.empty()) return std::nullopt;
  return std::move(all.front());
}

std::string token_cookie_header(std::string_view token, bool secure) {
  std::string out = std::string(secure ? kSecureTokenCookie : kTokenCookie) + "=" + std::string(token) +
                    "; Path=/; HttpOnly; SameSite=Strict";
  // Kept for a year: the token changes only when the server is told to.
  out += "; Max-Age=31536000";
  // The same flag chose the cookie's name above, so name and attribute go together.
  if (secure) out += "; Secure";
  return out;
}

// Both times must have passed. With a window of 10 minutes, a lock set at minute 9 lasts until 19,
// so the entry is still needed at minute 11.
bool GuessLimiter::expired(const Entry& e, Clock::time_point now) const {
  return now - e.window_start > window_ && now >= e.locked_until;
}

bool GuessLimiter::locked(const std::string& address, Clock::time_point now) {
  std::lock_guard lk(m_);
  auto it = entries_.find(address);
  return it != entries_.end() && now < it->second.locked_until;
}

std::size_t GuessLimiter::size() const {
  std::lock_guard lk(m_);
  return entries_.size();
}

void GuessLimiter::failed(const std::string& address, std::string_view token, Clock::time_point now) {
  const Digest digest = sha256(token);
  Key key{};
  std::copy_n(digest.begin(), key.size(), key.begin());

  std::lock_guard lk(m_);
  // The oldest addresses first: those done with (or the oldest of all, past
  // the capacity) are forgotten, a few per call.
  while (!by_age_.empty()) {
    // Each listed address has an entry, so the result can be used without a check.
    auto oldest = entries_.find(by_age_.front());
    // Capacity matters only for an address not yet known; a known one needs no new room.
    const bool full = entries_.size() >= capacity_ && entries_.find(address) == entries_.end();
    if (!full && !expired(oldest->second, now)) break;
    by_age_.pop_front();
    entries_.erase(oldest);
  }
  auto [it, fresh] = entries_.try_emplace(address);
  Entry& e = it->second;
  if (fresh) {
    // The entry keeps its place in the list, so a later failure moves it to the end without a
    // search.
    e.age = by_age_.insert(by_age_.end(), address);
  } else {
    by_age_.splice(by_age_.end(), by_age_, e.age);
  }
  // The window runs from its first counted failure and is not extended by later ones.
  if (e.seen.empty() || now - e.window_start > window_) {
    e.window_start = now;
    e.seen.clear();
  }
  // Repeating the same wrong token, as a stale page might, counts once.
  if (std::find(e.seen.begin(), e.seen.end(), key) != e.seen.end()) return;
  // Past the limit the address is locked and further guesses are refused
  // unseen, so the list stays short.
  if (e.seen.size() <= limit_) e.seen.push_back(key);
  // With a limit of 5, the sixth different token in a window sets the lock, and `seen` never holds
  // more than six.
  if (e.seen.size() > limit_) e.locked_until = now + window_;
}

}  // namespace lk
