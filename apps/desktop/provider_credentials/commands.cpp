/*
 * Implements the bridge's vault command interface by forwarding each command to the matching
 * credential function, with a vault fetched through a callback at call time. Check commands wrap
 * the Result<bool> they receive into a status struct and pass errors through unchanged. Store,
 * delete and import results are returned as they come. The two factories differ only in the
 * callback: one always returns the same vault, the other asks current_vault() each time.
 */
#include "apps/desktop/provider_credentials/commands.h"

#include <functional>
#include <utility>

#include "apps/desktop/provider_credentials/credential_imports.h"
#include "apps/desktop/provider_credentials/provider_keys.h"
#include "apps/desktop/provider_credentials/vault_access.h"
#include "apps/desktop/provider_credentials/youtube_client.h"

namespace qv::credentials {
namespace {

// Holds no vault itself, only vault_, which is called once per command. A change of the current
// vault therefore takes effect at the next command.
class VaultCommandBodies final : public bridge::VaultCommands {
 public:
  explicit VaultCommandBodies(std::function<vault::Vault&()> vault) : vault_(std::move(vault)) {}

  // The path is taken by value, and the import both checks and reads it.
  Result<void> import_youtube_oauth_json(std::filesystem::path path) override {
    return credentials::import_youtube_oauth_json(vault_(), path);
  }
  Result<void> store_youtube_oauth_client(std::string client_id, std::string client_secret) override {
    return credentials::store_youtube_oauth_client(vault_(), std::move(client_id), std::move(client_secret));
  }
  Result<bridge::CredentialStatus> check_youtube_oauth_client() override {
    return status(credentials::check_youtube_oauth_client(vault_()));
  }
  Result<void> delete_youtube_oauth_client() override { return credentials::delete_youtube_oauth_client(vault_()); }

  Result<void> store_openai_api_key(std::string api_key) override {
    return credentials::store_openai_api_key(vault_(), std::move(api_key));
  }
  Result<bridge::CredentialStatus> check_openai_api_key() override {
    return status(credentials::check_openai_api_key(vault_()));
  }
  Result<void> delete_openai_api_key() override { return credentials::delete_openai_api_key(vault_()); }

  Result<void> store_runware_api_key(std::string api_key) override {
    return credentials::store_runware_api_key(vault_(), std::move(api_key));
  }
  Result<bridge::CredentialStatus> check_runware_api_key() override {
    return status(credentials::check_runware_api_key(vault_()));
  }
  Result<void> delete_runware_api_key() override { return credentials::delete_runware_api_key(vault_()); }

  Result<void> store_runpod_api_key(std::string api_key) override {
    return credentials::store_runpod_api_key(vault_(), std::move(api_key));
  }
  // Runpod has its own status type with a differently named field, so the wrapping is written out
  // here instead of using status.
  Result<bridge::RunpodCredentialStatus> check_runpod_api_key() override {
    auto configured = credentials::check_runpod_api_key(vault_());
    if (!configured) return std::unexpected(std::move(configured.error()));
    return bridge::RunpodCredentialStatus{.api_key_configured = *configured};
  }
  Result<void> delete_runpod_api_key() override { return credentials::delete_runpod_api_key(vault_()); }
  Result<void> import_canonical_runpod_api_key() override {
    return credentials::import_canonical_runpod_api_key(vault_());
  }

 private:
  // An error is moved out unchanged; a true or false value fills configured.
  static Result<bridge::CredentialStatus> status(Result<bool> configured) {
    if (!configured) return std::unexpected(std::move(configured.error()));
    return bridge::CredentialStatus{.configured = *configured};
  }

  std::function<vault::Vault&()> vault_;
};

}  // namespace

std::shared_ptr<bridge::VaultCommands> make_vault_commands(vault::Vault& vault) {
  // The lambda captures the reference, so the vault must outlive every command body and every copy
  // of the returned pointer.
  return std::make_shared<VaultCommandBodies>([&vault]() -> vault::Vault& { return vault; });
}

std::shared_ptr<bridge::VaultCommands> make_vault_commands() {
  // Nothing is captured, so current_vault() is asked anew on each command.
  return std::make_shared<VaultCommandBodies>([]() -> vault::Vault& { return current_vault(); });
}

}  // namespace qv::credentials
