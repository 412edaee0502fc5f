#pragma once
// The operating system's credential store behind one small interface: one secret per account
// under one service name (the application identifier). Product code talks to Vault, never to
// libsecret; tests use MemoryVault.
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace qv::vault {

enum class FailureKind { no_entry, no_access, platform_failure, bad_encoding, too_long };

// One failed vault call: its kind and the sentence the vault gives for it. The sentence never
// holds a secret.
struct Failure {
  FailureKind kind;
  std::string text;
};

template <typename T>
using Outcome = std::expected<T, Failure>;

// The failure sentences.
Failure no_entry();                                // "No matching entry found in secure storage"
Failure no_access(std::string_view detail);        // "Couldn't access platform secure storage: {}"
Failure platform_failure(std::string_view detail); // "Platform secure storage failure: {}"
Failure bad_encoding();                            // "Data is not UTF-8 encoded"
Failure too_long(std::string_view attribute, size_t limit);

// True for the sentence of a no_access failure: the store could not be reached, or stayed locked.
bool is_no_access_text(std::string_view text);

// Entry limits, in UTF-8 bytes unless said. With the program's account keys only the secret limit
// can be reached.
inline constexpr size_t kMaxUserBytes = 513;          // the account
inline constexpr size_t kMaxTargetBytes = 32767;      // account + "." + service
inline constexpr size_t kMaxSecretUtf16Units = 1280;  // reported as 2560 bytes of UTF-16
inline constexpr std::string_view kSecretAttribute = "password encoded as UTF-16";

// Tests the limits that addressing an entry of `account` under `service` must meet.
Outcome<void> check_entry_limits(std::string_view service, std::string_view account);
// Tests every limit a store of `secret` under `account` must meet: the entry's, the secret's length
// in UTF-16 units and its encoding. Vault::store tests the same before it touches the store; a
// caller that writes several entries can test them all before its first write.
Outcome<void> check_store_limits(std::string_view service, std::string_view account, std::string_view secret);

// A credential store. Every call is blocking and makes at most one request to the store; nothing
// is cached, so changes made by other tools are seen by the next call. Thread-safe.
class Vault {
 public:
  virtual ~Vault() = default;

  // The stored secret exactly as stored; a missing entry is no_entry, never an empty text, and
  // bytes that are not UTF-8 are bad_encoding.
  Outcome<std::string> read(std::string_view account);
  // Writes or replaces the entry; the secret is tested against its limit first and the store is
  // not touched when it fails.
  Outcome<void> store(std::string_view account, std::string_view secret);
  // Removes the entry; a missing entry is no_entry.
  Outcome<void> remove(std::string_view account);

  // The service name every entry lives under.
  virtual std::string_view service() const = 0;

 protected:
  virtual Outcome<std::string> read_entry(std::string_view account) = 0;
  virtual Outcome<void> store_entry(std::string_view account, std::string_view secret) = 0;
  virtual Outcome<void> remove_entry(std::string_view account) = 0;
};

}  // namespace qv::vault
