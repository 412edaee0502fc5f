/*
 * Routes every credential read, store and delete through one vault, chosen per call either
 * explicitly or by current_vault, which prefers a test-installed vault held in an atomic pointer
 * over the system vault. Each primitive checks the account against the vault service's entry
 * limits, makes one vault call and wraps a vault failure in a fixed operation context. The job
 * functions trim and validate around those primitives. The awaiting wrappers hand a job to
 * run_blocking and turn a failed join or a failed job into a single fixed sentence.
 */
#include "apps/desktop/provider_credentials/vault_access.h"

#include <atomic>
#include <utility>

#include "apps/desktop/core/fill.h"
#include "apps/desktop/core/runtime.h"
#include "apps/desktop/core/text.h"
#include "platform/vault/vault_secret_service.h"

namespace qv::credentials {
namespace {

// Each context names the operation and is attached by vault_error to the vault's own failure text.
constexpr std::string_view kReadContext = "read secret from operating-system credential vault";
constexpr std::string_view kStoreContext = "store secret in operating-system credential vault";
constexpr std::string_view kDeleteContext = "delete secret from operating-system credential vault";

// Null means no test vault is installed. ScopedVault swaps a pointer in and later restores the one
// it replaced.
std::atomic<vault::Vault*> g_installed{nullptr};

// Takes the failure by value so its text can be moved into the Error before the context is added.
Error vault_error(vault::Failure failure, std::string_view context) {
  return Error(std::move(failure.text)).context(std::string(context));
}

// Shared by check_vault_store_limits and store_vault_entry, so a limit refusal and a failed store
// give the same sentence. For example, the label "YouTube OAuth client id" gives "Could not store
// YouTube OAuth client id in the credential vault".
std::string store_failure(std::string_view label) { return fill("Could not store {} in the credential vault", label); }

// Walks the text one code point at a time, with decode_utf8_at moving pos forward. It is only
// called on text that is already trimmed, so any white space it finds lies between other
// characters.
bool has_inner_white_space(std::string_view text) {
  for (size_t pos = 0; pos < text.size();) {
    if (is_unicode_white_space(decode_utf8_at(text, pos))) return true;
  }
  return false;
}

}  // namespace

std::string runpod_job_account(std::string_view fingerprint) {
  return std::string(kRunpodJobAccountPrefix) + std::string(fingerprint);
}

// The pointer is loaded on each call, so a guard installed or ended between calls takes effect at
// the next call.
vault::Vault& current_vault() {
  if (vault::Vault* installed = g_installed.load()) return *installed;
  return vault::system_vault();
}

// exchange installs the new vault and returns the old pointer in one atomic step. The destructor
// puts that old pointer back rather than clearing it, so nested guards unwind in reverse order.
ScopedVault::ScopedVault(vault::Vault& vault) : previous_(g_installed.exchange(&vault)) {}
ScopedVault::~ScopedVault() { g_installed.store(previous_); }

// ---- Primitives ----

Result<std::string> read_secret(vault::Vault& vault, std::string_view account) {
  // The entry limits are checked before any vault call; a refusal returns only the limit's text,
  // without the read context.
  if (auto ok = vault::check_entry_limits(vault.service(), account); !ok) return fail(ok.error().text);
  auto secret = vault.read(account);
  if (!secret) return std::unexpected(vault_error(std::move(secret.error()), kReadContext));
  return std::move(*secret);
}

Result<void> store_secret(vault::Vault& vault, std::string_view account, std::string_view secret) {
  if (auto ok = vault::check_entry_limits(vault.service(), account); !ok) return fail(ok.error().text);
  auto stored = vault.store(account, secret);
  if (!stored) return std::unexpected(vault_error(std::move(stored.error()), kStoreContext));
  return {};
}

Result<void> delete_secret(vault::Vault& vault, std::string_view account) {
  if (auto ok = vault::check_entry_limits(vault.service(), account); !ok) return fail(ok.error().text);
  auto removed = vault.remove(account);
  if (!removed) return std::unexpected(vault_error(std::move(removed.error()), kDeleteContext));
  return {};
}

// The overloads without a vault resolve current_vault at call time, not once.
Result<std::string> read_secret(std::string_view account) { return read_secret(current_vault(), account); }
Result<void> store_secret(std::string_view account, std::string_view secret) {
  return store_secret(current_vault(), account, secret);
}
Result<void> delete_secret(std::string_view account) { return delete_secret(current_vault(), account); }

// ---- Failure sentences ----

std::string with_keyring_hint(std::string sentence, const Error& cause) {
  // Only the last message of the cause's chain is tested for the no-access text; an empty chain
  // returns the sentence unchanged.
  const auto messages = cause.messages();
  if (messages.empty() || !vault::is_no_access_text(messages.back())) return sentence;
  return sentence + ". " + std::string(kKeyringHint);
}

// ---- Text test ----

Result<void> validate_secret_text(std::string_view label, std::string_view value, size_t minimum) {
  // Lengths are bytes of the trimmed view. With minimum 16, a 15-byte key padded with spaces still
  // fails, and 2,049 bytes fails against kMaxSecretTextBytes.
  const std::string_view trimmed = trim_unicode(value);
  if (trimmed.size() < minimum || trimmed.size() > kMaxSecretTextBytes || has_inner_white_space(trimmed)) {
    return fail(fill("{} is not valid", label));
  }
  return {};
}

Result<void> check_vault_store_limits(vault::Vault& vault, std::string_view account, std::string_view value,
                                      std::string_view label) {
  // Tests the trimmed value, matching what store_vault_entry_worker will write.
  if (!vault::check_store_limits(vault.service(), account, trim_unicode(value))) return fail(store_failure(label));
  return {};
}

// ---- Jobs ----

bool check_vault_entry_worker(vault::Vault& vault, std::string_view account) {
  auto secret = read_secret(vault, account);
  // A failed read and a blank secret both yield false, so the caller cannot tell them apart.
  return secret && !trim_unicode(*secret).empty();
}

Result<void> store_vault_entry_worker(vault::Vault& vault, std::string_view account, std::string_view value) {
  return store_secret(vault, account, trim_unicode(value));
}

Result<void> delete_vault_entry_worker(vault::Vault& vault, std::string_view account) {
  return delete_secret(vault, account);
}

Result<std::string> read_runpod_api_key(vault::Vault& vault) {
  auto secret = read_secret(vault, kRunpodApiKeyAccount);
  if (!secret) return fail("Runpod API key is not available in the credential vault");
  // The test trims internally, but the secret is returned exactly as stored.
  if (auto valid = validate_secret_text("Runpod API key", *secret, 16); !valid) return std::unexpected(valid.error());
  return std::move(*secret);
}

Result<std::string> read_openai_api_key_worker(vault::Vault& vault) { return read_secret(vault, kOpenAiAccount); }
Result<std::string> read_openai_api_key_worker() { return read_openai_api_key_worker(current_vault()); }
Result<std::string> read_runware_api_key_worker(vault::Vault& vault) { return read_secret(vault, kRunwareAccount); }
Result<std::string> read_runware_api_key_worker() { return read_runware_api_key_worker(current_vault()); }

Result<void> delete_openai_api_key_worker(vault::Vault& vault) { return delete_secret(vault, kOpenAiAccount); }

// ---- Awaiting wrappers ----

Result<bool> check_vault_entry(vault::Vault& vault, std::string_view account) {
  // account is captured as a view, so the caller's text must stay alive until run_blocking
  // returns.
  auto joined = run_blocking([&vault, account] { return check_vault_entry_worker(vault, account); });
  if (!joined) return fail("Credential access task failed");
  return *joined;
}

Result<void> store_vault_entry(vault::Vault& vault, std::string value, std::string_view account,
                               std::string_view label, size_t minimum) {
  // Validation happens before the job starts, so an invalid value causes no vault call.
  if (auto valid = validate_secret_text(label, value, minimum); !valid) return valid;
  // value is moved into the job so the text lives as long as the job does; the worker trims it
  // again before storing.
  auto joined = run_blocking([&vault, account, value = std::move(value)] {
    return store_vault_entry_worker(vault, account, value);
  });
  if (!joined) return fail("Credential storage task failed");
  // The vault's cause only decides whether kKeyringHint is appended; its own text is dropped.
  if (!*joined) return fail(with_keyring_hint(store_failure(label), joined->error()));
  return {};
}

Result<void> delete_vault_entry(vault::Vault& vault, std::string_view account, std::string_view label) {
  auto joined = run_blocking([&vault, account] { return delete_vault_entry_worker(vault, account); });
  if (!joined) return fail("Credential deletion task failed");
  if (!*joined) return fail(fill("Could not delete {} from the credential vault", label));
  return {};
}

Result<std::string> load_runpod_api_key(vault::Vault& vault) {
  auto joined = run_blocking([&vault] { return read_runpod_api_key(vault); });
  if (!joined) return fail("Credential access task failed");
  return std::move(*joined);
}

Result<std::string> load_runpod_api_key() { return load_runpod_api_key(current_vault()); }

}  // namespace qv::credentials
