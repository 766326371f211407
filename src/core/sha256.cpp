/*
 * Feeds bytes through an OpenSSL digest context owned by each hasher object, and wraps the init,
 * update and finish steps into one-call helpers for raw or hex digests.
 */
#include "core/sha256.hpp"

#include <openssl/evp.h>

namespace lk {

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(ctx_), EVP_sha256(), nullptr); }
Sha256::~Sha256() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_)); }

void Sha256::update(const void* data, std::size_t size) {
  EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), data, size);
}

// Ends the context's run: no update or second finish may follow, as nothing here initialises it
// again.
Sha256Digest Sha256::finish() {
  Sha256Digest d{};
  unsigned n = 0;
  EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(ctx_), d.data(), &n);
  return d;
}

Sha256Digest sha256(std::string_view bytes) {
  Sha256 s;
  s.update(bytes.data(), bytes.size());
  return s.finish();
}

std::string hex_digits(const Sha256Digest& digest) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(digest.size() * 2);
  for (unsigned char b : digest) {
    // High half first, so 0x3A becomes "3a".
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0xF]);
  }
  return out;
}

std::string sha256_hex(std::string_view bytes) { return hex_digits(sha256(bytes)); }

}  // namespace lk
