// Who may use a web host: the access token, the cookie that carries it in a
// browser, and the limit on wrong guesses per address.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lk {

// The cookie that carries the token after the first visit with ?token=.
// Under TLS it carries the "__Host-" prefix: a browser then takes it only
// from this very origin over HTTPS, for the whole site, so no page of
// another port or of plain HTTP on the same host name can plant one.
inline constexpr std::string_view kTokenCookie = "larkspur_token";
inline constexpr std::string_view kSecureTokenCookie = "__Host-larkspur_token";

// Compares a presented token with the expected one in time that depends on
// neither's content nor on where they first differ (both are hashed first,
// so not on the presented length either).
bool token_matches(std::string_view presented, std::string_view expected);

// The value of one query parameter of a request target ("/x?a=1&b=2"),
// percent-decoded; nothing when absent.
std::optional<std::string> query_param(std::string_view target, std::string_view key);

// The target without every query parameter named `key` ("/x?a=1&token=t&b=2"
// becomes "/x?a=1&b=2"; "/x?token=t" becomes "/x"); the rest stays as sent.
std::string without_query_param(std::string_view target, std::string_view key);

// The value of one cookie in a Cookie header ("a=1; b=2"); nothing when absent.
std::optional<std::string> cookie_value(std::string_view header, std::string_view name);
// Every value of cookies of that name, in order: a browser sends each cookie
// it holds under the name, and another page may have planted one first.
std::vector<std::string> cookie_values(std::string_view header, std::string_view name);

// The Set-Cookie header that hands the token to a browser: HttpOnly,
// SameSite=Strict, for the whole site; under TLS also Secure and named
// kSecureTokenCookie.
std::string token_cookie_header(std::string_view token, bool secure);

// Counts wrong tokens per address: more than `limit` different ones within
// `window` lock the address out until `window` after the last of them. The
// same wrong token again is the same guess and counts once: a browser still
// holding the cookie of a token that was replaced sends it with every request
// of its page, and must not lock its user out before they sign in again.
// A lock-out only slows wrong guesses: the right token always gets in.
// At most `capacity` addresses are remembered; past that the one seen
// longest ago is forgotten. Every call costs O(log n).
class GuessLimiter {
 public:
  using Clock = std::chrono::steady_clock;
  explicit GuessLimiter(std::size_t limit = 10, Clock::duration window = std::chrono::minutes(1),
                        std::size_t capacity = 4096)
      : limit_(limit), window_(window), capacity_(capacity) {}

  // True while the address may not try again.
  bool locked(const std::string& address, Clock::time_point now = Clock::now());
  // Records a wrong token from the address.
  void failed(const std::string& address, std::string_view token, Clock::time_point now = Clock::now());
  // Addresses remembered now.
  std::size_t size() const;

 private:
  using Key = std::array<unsigned char, 16>;
  struct Entry {
    Clock::time_point window_start{};
    // digests of the different wrong tokens of this window (at most limit + 1)
    std::vector<Key> seen;
    Clock::time_point locked_until{};
    std::list<std::string>::iterator age;  // its place in `by_age_`
  };
  bool expired(const Entry& e, Clock::time_point now) const;

  std::size_t limit_;
  Clock::duration window_;
  std::size_t capacity_;
  mutable std::mutex m_;
  std::map<std::string, Entry> entries_;
  std::list<std::string> by_age_;  // least recently failed first
};

}  // namespace lk
