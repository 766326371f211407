#include "core/proxy_text.hpp"

namespace lk {

namespace {

// The user-info part of a URL ("user:secret" of "http://user:secret@host"),
// when there is one.
std::optional<std::string_view> user_info(std::string_view url) {
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return std::nullopt;
  const std::string_view rest = url.substr(scheme_end + 3);
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  const auto at = authority.rfind('@');
  if (at == std::string_view::npos || at == 0) return std::nullopt;
  return authority.substr(0, at);
}

void replace_all(std::string& text, std::string_view what, std::string_view with) {
  if (what.empty()) return;
  for (auto pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + with.size())) {
    text.replace(pos, what.size(), with);
  }
}

}  // namespace

std::string without_proxy_secret(std::string text, const std::optional<std::string>& proxy) {
  if (!proxy) return text;
  auto info = user_info(*proxy);
  if (!info) return text;
  const auto colon = info->find(':');
  const std::string user(info->substr(0, colon));
  replace_all(text, *info, colon == std::string_view::npos ? user : user + ":***");
  if (colon != std::string_view::npos) {
    const std::string_view secret = info->substr(colon + 1);
    // The password alone, where a program printed it apart from the user
    // name; too short a password would hit ordinary words.
    if (secret.size() >= 4) replace_all(text, secret, "***");
  }
  return text;
}

}  // namespace lk
