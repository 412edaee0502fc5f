/*
 * Stores, checks and deletes the OpenAI, Runware and RunPod keys in a vault. The OpenAI key is
 * validated here and its vault work wrapped in run_blocking, with one failure text for a job that
 * gave no result and another for a vault that refused. Runware and RunPod hand their account,
 * label and the 16-byte minimum to store_vault_entry, check_vault_entry and delete_vault_entry.
 * store_runpod_api_key only forwards to save_runpod_api_key.
 */
#include "apps/desktop/provider_credentials/provider_keys.h"

#include <utility>

#include "apps/desktop/core/runtime.h"
#include "apps/desktop/core/text.h"
#include "apps/desktop/provider_credentials/openai_key.h"
#include "apps/desktop/provider_credentials/vault_access.h"

namespace qv::credentials {
namespace {
constexpr std::string_view kRunwareLabel = "Runware API key";
constexpr std::string_view kRunpodLabel = "Runpod API key";
// A 15-character key such as "0123456789abcde" falls below this minimum and is refused.
constexpr size_t kProviderKeyMinimum = 16;
}  // namespace

// ---- OpenAI ----

Result<void> store_openai_api_key_worker(vault::Vault& vault, std::string_view key) {
  // The worker gets the raw text, since validation only checks a trimmed copy, so the trim that
  // decides what is stored happens here.
  return store_secret(vault, kOpenAiAccount, trim_unicode(key));
}

bool check_openai_api_key_worker(vault::Vault& vault) { return check_vault_entry_worker(vault, kOpenAiAccount); }

Result<void> store_openai_api_key(vault::Vault& vault, std::string api_key) {
  // A format failure carries kOpenAiKeyFormatInvalid, which contains "API key", so
  // image_error_message returns it unchanged.
  if (auto valid = validate_openai_api_key(api_key); !valid) return fail(image_error_message(std::move(valid.error())));
  auto joined = run_blocking([&vault, key = std::move(api_key)] { return store_openai_api_key_worker(vault, key); });
  // An empty `joined` means the blocking job gave no result at all; the vault's own result is the
  // inner value.
  if (!joined) return fail("Credential storage task failed");
  if (!*joined) {
    return fail(with_keyring_hint("Could not store the OpenAI API key in the credential vault", joined->error()));
  }
  return {};
}

Result<bool> check_openai_api_key(vault::Vault& vault) {
  auto joined = run_blocking([&vault] { return check_openai_api_key_worker(vault); });
  if (!joined) return fail("Credential check task failed");
  return *joined;
}

Result<void> delete_openai_api_key(vault::Vault& vault) {
  auto joined = run_blocking([&vault] { return delete_openai_api_key_worker(vault); });
  if (!joined) return fail("Credential deletion task failed");
  if (!*joined) return fail("Could not delete the OpenAI API key from the credential vault");
  return {};
}

// ---- Runware ----

Result<void> store_runware_api_key(vault::Vault& vault, std::string api_key) {
  return store_vault_entry(vault, std::move(api_key), kRunwareAccount, kRunwareLabel, kProviderKeyMinimum);
}

Result<bool> check_runware_api_key(vault::Vault& vault) { return check_vault_entry(vault, kRunwareAccount); }

Result<void> delete_runware_api_key(vault::Vault& vault) {
  return delete_vault_entry(vault, kRunwareAccount, kRunwareLabel);
}

// ---- RunPod ----

Result<void> save_runpod_api_key(vault::Vault& vault, std::string value) {
  return store_vault_entry(vault, std::move(value), kRunpodApiKeyAccount, kRunpodLabel, kProviderKeyMinimum);
}

Result<void> store_runpod_api_key(vault::Vault& vault, std::string api_key) {
  return save_runpod_api_key(vault, std::move(api_key));
}

Result<bool> check_runpod_api_key(vault::Vault& vault) { return check_vault_entry(vault, kRunpodApiKeyAccount); }

Result<void> delete_runpod_api_key(vault::Vault& vault) {
  return delete_vault_entry(vault, kRunpodApiKeyAccount, kRunpodLabel);
}

}  // namespace qv::credentials
