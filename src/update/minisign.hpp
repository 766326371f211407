// minisign public keys and signatures, verified with libsodium: Ed25519 over
// the BLAKE2b-512 hash of the file ("ED", minisign's default) or over the
// file itself (the older "Ed"), the key id checked, and the global signature
// over the trusted comment checked too.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace lk {

struct MinisignKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> public_key{};
};

struct MinisignSignature {
  bool prehashed = false;  // "ED": the signature covers BLAKE2b-512 of the file
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};
};

// Accepts the key as minisign writes it ("untrusted comment: ..." then the
// key line), that file's text in Base64 (how the program is configured), or
// the key line alone.
Result<MinisignKey> parse_minisign_public_key(std::string_view text);

// Accepts the text of a .minisig file, or that text in Base64.
Result<MinisignSignature> parse_minisign_signature(std::string_view text);

// Succeeds only when `data` is exactly what the key's owner signed.
Result<void> minisign_verify(const MinisignKey& key, const MinisignSignature& sig, std::string_view data);

// Key id as minisign prints it (16 upper-case hex digits).
std::string minisign_key_id_text(const std::array<std::uint8_t, 8>& id);

}  // namespace lk
