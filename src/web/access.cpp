#include "web/access.hpp"

#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cctype>

#include "core/text.hpp"

namespace lk {

namespace {

using Digest = std::array<unsigned char, SHA256_DIGEST_LENGTH>;

Digest sha256(std::string_view text) {
  Digest d;
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), d.data());
  return d;
}

}  // namespace

bool token_matches(std::string_view presented, std::string_view expected) {
  const Digest a = sha256(presented);
  const Digest b = sha256(expected);
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0 && !expected.empty();
}

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      const int hi = hex_value(s[i + 1]);
      const int lo = hex_value(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(s[i] == '+' ? ' ' : s[i]);
  }
  return out;
}

}  // namespace

std::optional<std::string> query_param(std::string_view target, std::string_view key) {
  const auto q = target.find('?');
  if (q == std::string_view::npos) return std::nullopt;
  std::string_view query = target.substr(q + 1);
  if (auto h = query.find('#'); h != std::string_view::npos) query = query.substr(0, h);
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    const auto eq = pair.find('=');
    if (percent_decode(pair.substr(0, eq)) == key) {
      return eq == std::string_view::npos ? std::string() : percent_decode(pair.substr(eq + 1));
    }
    if (amp == std::string_view::npos) break;
    query = query.substr(amp + 1);
  }
  return std::nullopt;
}

std::optional<std::string> cookie_value(std::string_view header, std::string_view name) {
  while (!header.empty()) {
    const auto semi = header.find(';');
    const std::string_view pair = trim_ascii(header.substr(0, semi));
    const auto eq = pair.find('=');
    if (eq != std::string_view::npos && trim_ascii(pair.substr(0, eq)) == name) {
      std::string_view value = trim_ascii(pair.substr(eq + 1));
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
      return std::string(value);
    }
    if (semi == std::string_view::npos) break;
    header = header.substr(semi + 1);
  }
  return std::nullopt;
}

std::string token_cookie_header(std::string_view token, bool secure) {
  std::string out = std::string(kTokenCookie) + "=" + std::string(token) + "; Path=/; HttpOnly; SameSite=Strict";
  // Kept for a year: the token changes only when the server is told to.
  out += "; Max-Age=31536000";
  if (secure) out += "; Secure";
  return out;
}

void GuessLimiter::forget_old(Clock::time_point now) {
  for (auto it = entries_.begin(); it != entries_.end();) {
    const auto& e = it->second;
    if (now - e.window_start > window_ && now >= e.locked_until) {
      it = entries_.erase(it);
    } else {
      ++it;
    }
  }
}

bool GuessLimiter::locked(const std::string& address, Clock::time_point now) {
  std::lock_guard lk(m_);
  auto it = entries_.find(address);
  return it != entries_.end() && now < it->second.locked_until;
}

void GuessLimiter::failed(const std::string& address, std::string_view token, Clock::time_point now) {
  const Digest digest = sha256(token);
  std::array<unsigned char, 16> key{};
  std::copy_n(digest.begin(), key.size(), key.begin());

  std::lock_guard lk(m_);
  // Bounded: old entries go first, so a flood of addresses cannot grow the map for long.
  if (entries_.size() > 4096) forget_old(now);
  Entry& e = entries_[address];
  if (e.seen.empty() || now - e.window_start > window_) {
    e.window_start = now;
    e.seen.clear();
  }
  if (std::find(e.seen.begin(), e.seen.end(), key) != e.seen.end()) return;
  // Past the limit the address is locked and further guesses are refused
  // unseen, so the list stays short.
  if (e.seen.size() <= limit_) e.seen.push_back(key);
  if (e.seen.size() > limit_) e.locked_until = now + window_;
}

}  // namespace lk
