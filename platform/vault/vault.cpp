/*
 * Builds the fixed failure sentences and puts the shared limit checks in front of every Vault
 * call. read, store and remove first test the account and service lengths, and store also tests
 * the secret's length and encoding. Only then do they call the subclass's read_entry, store_entry
 * or remove_entry, and read also rejects returned bytes that are not UTF-8.
 */
#include "platform/vault/vault.h"

#include "apps/desktop/core/fill.h"
#include "apps/desktop/core/text.h"

namespace qv::vault {

Failure no_entry() { return {FailureKind::no_entry, "No matching entry found in secure storage"}; }

namespace {
constexpr std::string_view kNoAccessLead = "Couldn't access platform secure storage: ";
}  // namespace

Failure no_access(std::string_view detail) {
  return {FailureKind::no_access, std::string(kNoAccessLead) + std::string(detail)};
}

// Matches by prefix only, so any text built by no_access is recognised whatever its detail.
bool is_no_access_text(std::string_view text) { return text.starts_with(kNoAccessLead); }

Failure platform_failure(std::string_view detail) {
  return {FailureKind::platform_failure, fill("Platform secure storage failure: {}", detail)};
}

Failure bad_encoding() { return {FailureKind::bad_encoding, "Data is not UTF-8 encoded"}; }

Failure too_long(std::string_view attribute, size_t limit) {
  return {FailureKind::too_long,
          fill("Attribute '{}' is longer than platform limit of {} chars", attribute, limit)};
}

Outcome<void> check_entry_limits(std::string_view service, std::string_view account) {
  // The user limit is tested first, so an account over 513 bytes reports 'user' even if the target
  // limit is also broken.
  if (account.size() > kMaxUserBytes) return std::unexpected(too_long("user", kMaxUserBytes));
  // The target counts account, one separator byte and service: a 513-byte account with a
  // 32254-byte service gives 32768, one over the limit.
  if (account.size() + 1 + service.size() > kMaxTargetBytes) {
    return std::unexpected(too_long("target", kMaxTargetBytes));
  }
  return {};
}

Outcome<std::string> Vault::read(std::string_view account) {
  if (auto ok = check_entry_limits(service(), account); !ok) return std::unexpected(ok.error());
  auto secret = read_entry(account);
  // Failures from read_entry pass through unchanged; only a found secret is tested for UTF-8.
  if (secret && !is_valid_utf8(*secret)) return std::unexpected(bad_encoding());
  return secret;
}

Outcome<void> check_store_limits(std::string_view service, std::string_view account, std::string_view secret) {
  if (auto ok = check_entry_limits(service, account); !ok) return ok;
  // Length is tested before encoding, so an overlong secret reports too_long even if it is also
  // not UTF-8.
  if (count_utf16_units(secret) > kMaxSecretUtf16Units) {
    return std::unexpected(too_long(kSecretAttribute, 2 * kMaxSecretUtf16Units));
  }
  if (!is_valid_utf8(secret)) return std::unexpected(bad_encoding());
  return {};
}

Outcome<void> Vault::store(std::string_view account, std::string_view secret) {
  if (auto ok = check_store_limits(service(), account, secret); !ok) return ok;
  return store_entry(account, secret);
}

Outcome<void> Vault::remove(std::string_view account) {
  if (auto ok = check_entry_limits(service(), account); !ok) return ok;
  return remove_entry(account);
}

}  // namespace qv::vault
