/*
 * Wraps an OpenSSL EVP digest context for streaming SHA-256. Hex text, file hashing, random bytes
 * from the operating system and version-4 UUIDs are built on top of it. A Sha256 takes all of its
 * update calls before a single digest or hex; file hashing feeds each block from read_file_blocks
 * straight into the context.
 */
#include "apps/desktop/core/crypto.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "apps/desktop/core/files.h"

namespace qv {

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
  // Failing to allocate or initialise the context throws, so every constructed Sha256 holds a
  // usable context.
  if (ctx_ == nullptr || EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(ctx_), EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("SHA-256 is not available");
}

Sha256::~Sha256() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_)); }

void Sha256::update(std::string_view bytes) {
  EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), bytes.data(), bytes.size());
}

void Sha256::update(std::span<const uint8_t> bytes) {
  EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), bytes.data(), bytes.size());
}

std::array<uint8_t, 32> Sha256::digest() {
  std::array<uint8_t, 32> out{};
  unsigned int len = 0;
  EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(ctx_), out.data(), &len);
  return out;
}

std::string Sha256::hex() {
  const auto d = digest();
  // hex finishes the digest, so it may only be called once as well.
  return to_hex(d);
}

std::string to_hex(std::span<const uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    // High nibble first, so the byte 0x0f gives "0f".
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

std::string sha256_hex(std::string_view bytes) {
  Sha256 h;
  h.update(bytes);
  return h.hex();
}

Result<std::string> sha256_file_hex(const std::string& path) {
  Sha256 h;
  // With UINT64_MAX as the cap, the whole file is hashed.
  auto read = read_file_blocks(path, UINT64_MAX, [&](std::string_view block) { h.update(block); });
  if (!read) return fail(std::move(read.error()));
  return h.hex();
}

Result<void> random_bytes(std::span<uint8_t> out) {
  size_t done = 0;
  while (done < out.size()) {
    // getrandom may return fewer bytes than asked for; the loop continues where it stopped and
    // retries on EINTR.
    const ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno_text(errno));
    }
    done += static_cast<size_t>(n);
  }
  return {};
}

Result<std::string> random_uuid_v4() {
  std::array<uint8_t, 16> b{};
  QV_TRY_VOID(random_bytes(b), "could not read random bytes");
  // Sets the version nibble to 4 and the top two bits of byte 8 to binary 10, which leaves 122
  // random bits.
  b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);
  const std::string hex = to_hex(b);
  // Splits the 32 hex digits into groups of 8-4-4-4-12.
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20, 12);
}

}  // namespace qv
