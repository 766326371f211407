// Proxy addresses in text that people read: the password of a proxy never
// appears in a log line or an error text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lk {

// Replaces every appearance of the proxy's password (and of its whole
// user-info part) in `text`, so no error text or log line carries it.
std::string without_proxy_secret(std::string text, const std::optional<std::string>& proxy);

}  // namespace lk
