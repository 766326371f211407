/*
 * Turns the text of minisign keys and signatures into fixed-size binary fields and checks a
 * release's bytes against them. Both parsers peel off an optional outer Base64 layer, pick out the
 * lines they need, decode them and accept only exact lengths, so the verifier works on complete
 * fields. Verification compares key ids, then checks the signature over the data, then the global
 * signature over signature and trusted comment, and stops at the first failure. The parsers and
 * the verifier each make sure libsodium has started before they use it.
 */
#include "update/minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "core/text.hpp"

namespace lk {
namespace {

// sodium_init() gives 0 on the first start, 1 when already started and -1 on failure, hence the >=
// 0. The static runs it once, even with several threads, and a failure is remembered rather than
// retried.
bool sodium_ready() {
  static const bool ok = sodium_init() >= 0;
  return ok;
}

std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  text = trim_ascii(text);
  // Four characters carry three bytes, and the extra 3 covers what the division drops: a
  // 56-character key line gets 45 bytes of room for its 42.
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  std::size_t len = 0;
  const char* end = nullptr;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    return std::nullopt;
  }
  // Because `end` is passed, libsodium reports where it stopped instead of failing on a foreign
  // character, so text with something after the Base64 has to be refused here.
  if (end != text.data() + text.size()) return std::nullopt;
  out.resize(len);
  return out;
}

// The lines are views into `text`, which must outlive them. Blank lines in the middle keep their
// place, but a final newline adds none: "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// Text given either as itself or Base64-encoded: the decoded form when it
// decodes to something that starts like a minisign file.
std::string unwrap_base64(std::string_view text) {
  std::string_view t = trim_ascii(text);
  if (starts_with(t, "untrusted comment:")) return std::string(t);
  if (auto decoded = base64_decode(t)) {
    std::string s(decoded->begin(), decoded->end());
    if (starts_with(s, "untrusted comment:")) return s;
  }
  // A bare key line is valid Base64 too, but its bytes do not start with the comment, so it comes
  // back undecoded for the parser to handle.
  return std::string(t);
}

}  // namespace

// Goes from the last byte to the first, high half of each byte before the low: the bytes 01 02 ...
// 08 print as 0807060504030201.
std::string minisign_key_id_text(const std::array<std::uint8_t, 8>& id) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // minisign prints the id as a little-endian 64-bit number.
  for (int i = 7; i >= 0; --i) {
    out.push_back(hex[id[static_cast<std::size_t>(i)] >> 4]);
    out.push_back(hex[id[static_cast<std::size_t>(i)] & 15]);
  }
  return out;
}

Result<MinisignKey> parse_minisign_public_key(std::string_view text) {
  if (!sodium_ready()) return make_error("The signature library could not start");
  // Needs its own variable, since key_line and the split lines only point into it.
  const std::string unwrapped = unwrap_base64(text);
  std::string_view key_line = trim_ascii(unwrapped);
  if (starts_with(key_line, "untrusted comment:")) {
    auto lines = lines_of(key_line);
    if (lines.size() < 2) return make_error("The public key has no key line");
    key_line = trim_ascii(lines[1]);
  }
  auto raw = base64_decode(key_line);
  // 2 bytes of algorithm, 8 of key id and 32 of key make 42. The check must come before the fixed
  // offsets below are read.
  if (!raw || raw->size() != 42) return make_error("The public key is not a minisign public key");
  if ((*raw)[0] != 'E' || (*raw)[1] != 'd') return make_error("The public key is not an Ed25519 minisign key");
  MinisignKey key;
  std::copy_n(raw->begin() + 2, 8, key.key_id.begin());
  std::copy_n(raw->begin() + 10, 32, key.public_key.begin());
  return key;
}

Result<MinisignSignature> parse_minisign_signature(std::string_view text) {
  if (!sodium_ready()) return make_error("The signature library could not start");
  const std::string unwrapped = unwrap_base64(text);
  auto lines = lines_of(trim_ascii(unwrapped));
  // untrusted comment, signature, trusted comment, global signature
  if (lines.size() < 4 || !starts_with(lines[0], "untrusted comment:")) {
    return make_error("The signature is not a minisign signature");
  }
  auto raw = base64_decode(lines[1]);
  // 2 bytes of algorithm, 8 of key id and 64 of signature make 74.
  if (!raw || raw->size() != 74) return make_error("The signature line is damaged");
  MinisignSignature sig;
  if ((*raw)[0] == 'E' && (*raw)[1] == 'D') {
    sig.prehashed = true;
  } else if ((*raw)[0] == 'E' && (*raw)[1] == 'd') {
    sig.prehashed = false;
  } else {
    return make_error("The signature uses an unknown algorithm");
  }
  std::copy_n(raw->begin() + 2, 8, sig.key_id.begin());
  std::copy_n(raw->begin() + 10, 64, sig.signature.begin());
  // The prefix includes its space, so what is kept is exactly the text the global signature
  // covers; one space more or less would make that check fail.
  constexpr std::string_view kTrusted = "trusted comment: ";
  if (!starts_with(lines[2], kTrusted)) return make_error("The signature has no trusted comment");
  sig.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  auto global = base64_decode(lines[3]);
  if (!global || global->size() != 64) return make_error("The signature's global signature is damaged");
  std::copy_n(global->begin(), 64, sig.global_signature.begin());
  return sig;
}

Result<void> minisign_verify(const MinisignKey& key, const MinisignSignature& sig, std::string_view data) {
  if (!sodium_ready()) return make_error("The signature library could not start");
  if (sig.key_id != key.key_id) {
    return make_error("The release was signed with another key (key id " + minisign_key_id_text(sig.key_id) +
                      ", expected " + minisign_key_id_text(key.key_id) + ")");
  }
  int rc;
  // The prehashed form signs the 64-byte unkeyed BLAKE2b hash, the other form the data itself.
  // Mixing them up makes a good signature fail.
  if (sig.prehashed) {
    unsigned char hash[crypto_generichash_BYTES_MAX];
    crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr,
                       0);
    rc = crypto_sign_verify_detached(sig.signature.data(), hash, sizeof hash, key.public_key.data());
  } else {
    rc = crypto_sign_verify_detached(sig.signature.data(), reinterpret_cast<const unsigned char*>(data.data()),
                                     data.size(), key.public_key.data());
  }
  if (rc != 0) return make_error("The release does not match its signature");
  // The trusted comment is signed together with the signature itself.
  std::string global_message(sig.signature.begin(), sig.signature.end());
  // The 64 raw signature bytes are followed directly by the comment, so a 20-byte comment gives an
  // 84-byte message.
  global_message += sig.trusted_comment;
  if (crypto_sign_verify_detached(sig.global_signature.data(),
                                  reinterpret_cast<const unsigned char*>(global_message.data()),
                                  global_message.size(), key.public_key.data()) != 0) {
    return make_error("The signature's trusted comment does not match");
  }
  return {};
}

}  // namespace lk
