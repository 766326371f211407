// SHA-256, as hex digits or raw bytes, whole or in pieces.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace lk {

using Sha256Digest = std::array<unsigned char, 32>;

// SHA-256 fed in pieces.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void update(const void* data, std::size_t size);
  Sha256Digest finish();

 private:
  void* ctx_;
};

Sha256Digest sha256(std::string_view bytes);
// Lowercase hex digits of a digest.
std::string hex_digits(const Sha256Digest& digest);
// Lowercase hex SHA-256 of bytes.
std::string sha256_hex(std::string_view bytes);

}  // namespace lk
