#pragma once
// The one way into the credential vault. Three blocking primitives (read_secret, store_secret,
// delete_secret) that hand on the vault's full error chain; the text test every stored key passes;
// asynchronous wrappers that run a primitive as a blocking job, await it and turn every outcome
// into a value or one fixed sentence; and the key readers of the other subsystems.
//
// "Blocking" functions must run inside qv::run_blocking; the wrappers (check_vault_entry and the
// others without "worker" in their name) must be called from a task, never from the window thread.
// Nothing is cached: every call goes to the vault.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "apps/desktop/core/error.h"
#include "platform/vault/vault.h"

namespace qv::credentials {

// Account keys.
inline constexpr std::string_view kOpenAiAccount = "provider:openai";
inline constexpr std::string_view kRunwareAccount = "provider:runware";
inline constexpr std::string_view kRunpodApiKeyAccount = "provider:runpod:api-key";
inline constexpr std::string_view kRunpodJobAccountPrefix = "provider:runpod:job:";
inline constexpr std::string_view kYouTubeClientIdAccount = "provider:youtube:client-id";
inline constexpr std::string_view kYouTubeClientSecretAccount = "provider:youtube:client-secret";
inline constexpr std::string_view kYouTubeTokensAccount = "provider:youtube:tokens";

// "provider:runpod:job:" followed by the cloud render's source fingerprint.
std::string runpod_job_account(std::string_view fingerprint);

// Longest stored key or client value, in UTF-8 bytes after trimming.
inline constexpr size_t kMaxSecretTextBytes = 2048;

// The vault the primitives use when none is passed: the Secret Service under the application
// identifier, or the vault a test has installed with ScopedVault.
vault::Vault& current_vault();

// Test seam: makes `vault` the current vault until the guard ends. Not for concurrent use with
// another guard.
class ScopedVault {
 public:
  explicit ScopedVault(vault::Vault& vault);
  ~ScopedVault();
  ScopedVault(const ScopedVault&) = delete;
  ScopedVault& operator=(const ScopedVault&) = delete;

 private:
  vault::Vault* previous_;
};

// ---- Blocking primitives ----
// A limit exceeded while the entry is addressed fails with the vault's sentence alone; a failed
// vault call fails with the operation's context ("read secret from operating-system credential
// vault", ...) around the vault's sentence.

// The secret exactly as stored, not trimmed. A missing entry is an error.
Result<std::string> read_secret(vault::Vault& vault, std::string_view account);
Result<std::string> read_secret(std::string_view account);
// Writes or replaces the entry with the secret unchanged.
Result<void> store_secret(vault::Vault& vault, std::string_view account, std::string_view secret);
Result<void> store_secret(std::string_view account, std::string_view secret);
// Removes the entry. A missing entry is an error.
Result<void> delete_secret(vault::Vault& vault, std::string_view account);
Result<void> delete_secret(std::string_view account);

// ---- Failure sentences ----

// Added to a stored-key failure when the keyring could not be reached or unlocked.
inline constexpr std::string_view kKeyringHint =
    "Make sure the desktop's keyring (a Secret Service such as GNOME Keyring or KWallet) is running and unlocked, "
    "then try again.";

// `sentence`, followed by kKeyringHint when `cause` (a primitive's failure) is a keyring that could
// not be reached or stayed locked.
std::string with_keyring_hint(std::string sentence, const Error& cause);

// ---- Text test ----

// Trimmed of Unicode white space at both ends, `value` must have `minimum` to 2,048 UTF-8 bytes
// and no white space inside; else "{label} is not valid".
Result<void> validate_secret_text(std::string_view label, std::string_view value, size_t minimum);

// Nothing, or "Could not store {label} in the credential vault" when the vault would refuse to store
// `value` (trimmed, as store_vault_entry stores it) under `account` for one of its limits. Makes no
// vault call, so a caller that writes several entries can test them all before its first write.
Result<void> check_vault_store_limits(vault::Vault& vault, std::string_view account, std::string_view value,
                                      std::string_view label);

// ---- Jobs (blocking bodies) ----

// True when the read succeeds and the secret is not empty after trimming; false on any failure.
bool check_vault_entry_worker(vault::Vault& vault, std::string_view account);
// Stores `value` trimmed at both ends.
Result<void> store_vault_entry_worker(vault::Vault& vault, std::string_view account, std::string_view value);
Result<void> delete_vault_entry_worker(vault::Vault& vault, std::string_view account);
// The RunPod key as stored (not trimmed), "Runpod API key is not available in the credential
// vault", or "Runpod API key is not valid".
Result<std::string> read_runpod_api_key(vault::Vault& vault);
// read_secret of "provider:openai" / "provider:runware", unchanged.
Result<std::string> read_openai_api_key_worker(vault::Vault& vault);
Result<std::string> read_openai_api_key_worker();
Result<std::string> read_runware_api_key_worker(vault::Vault& vault);
Result<std::string> read_runware_api_key_worker();
// delete_secret of "provider:openai", unchanged.
Result<void> delete_openai_api_key_worker(vault::Vault& vault);

// ---- Awaiting wrappers (call from a task) ----
// Each runs one job on the blocking pool and waits for it. Their failures are whole sentences; the
// vault's cause is dropped.

// true / false, or "Credential access task failed".
Result<bool> check_vault_entry(vault::Vault& vault, std::string_view account);
// Nothing, "{label} is not valid", "Could not store {label} in the credential vault", or
// "Credential storage task failed". Nothing is started when the text test fails.
Result<void> store_vault_entry(vault::Vault& vault, std::string value, std::string_view account,
                               std::string_view label, size_t minimum);
// Nothing, "Could not delete {label} from the credential vault" (a missing entry included), or
// "Credential deletion task failed".
Result<void> delete_vault_entry(vault::Vault& vault, std::string_view account, std::string_view label);
// The RunPod key as stored, the messages of read_runpod_api_key, or "Credential access task failed".
Result<std::string> load_runpod_api_key(vault::Vault& vault);
Result<std::string> load_runpod_api_key();

}  // namespace qv::credentials
