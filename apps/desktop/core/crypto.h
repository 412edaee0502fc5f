#pragma once
// SHA-256, random UUIDs and random bytes.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "apps/desktop/core/error.h"

namespace qv {

// Streaming SHA-256; hex() gives 64 lower-case hexadecimal digits.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void update(std::string_view bytes);
  void update(std::span<const uint8_t> bytes);
  std::array<uint8_t, 32> digest();  // finishes the hash; call once
  std::string hex();                 // finishes the hash; call once

 private:
  void* ctx_;
};

std::string sha256_hex(std::string_view bytes);
// Hashes a file's bytes in 64 KiB blocks.
Result<std::string> sha256_file_hex(const std::string& path);
std::string to_hex(std::span<const uint8_t> bytes);

// Random bytes from the operating system (getrandom).
Result<void> random_bytes(std::span<uint8_t> out);
// A random version-4 UUID in lower-case hyphenated form.
Result<std::string> random_uuid_v4();

}  // namespace qv
