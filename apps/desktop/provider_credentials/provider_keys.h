#pragma once
// The provider key commands: store, check and delete the OpenAI, Runware and RunPod API keys. Each
// runs its vault work as a blocking job and waits for it, so call them from a task. Failures are
// whole sentences for the page; the vault's cause never reaches it, nor does a key.
#include <string>

#include "apps/desktop/core/error.h"
#include "platform/vault/vault.h"

namespace qv::credentials {

Result<void> store_openai_api_key(vault::Vault& vault, std::string api_key);
Result<bool> check_openai_api_key(vault::Vault& vault);
Result<void> delete_openai_api_key(vault::Vault& vault);

Result<void> store_runware_api_key(vault::Vault& vault, std::string api_key);
Result<bool> check_runware_api_key(vault::Vault& vault);
Result<void> delete_runware_api_key(vault::Vault& vault);

// The store path of the RunPod key, shared with the canonical credential file import: the key
// test with minimum 16, then the trimmed key under "provider:runpod:api-key".
Result<void> save_runpod_api_key(vault::Vault& vault, std::string value);
Result<void> store_runpod_api_key(vault::Vault& vault, std::string api_key);
Result<bool> check_runpod_api_key(vault::Vault& vault);
Result<void> delete_runpod_api_key(vault::Vault& vault);

// Jobs of the OpenAI commands (blocking bodies).
Result<void> store_openai_api_key_worker(vault::Vault& vault, std::string_view key);
bool check_openai_api_key_worker(vault::Vault& vault);

}  // namespace qv::credentials
