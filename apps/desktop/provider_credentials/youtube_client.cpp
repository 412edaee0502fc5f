/*
 * Saves, checks, deletes and reads the YouTube OAuth client as two vault entries, id and secret,
 * plus a separate authorisation entry that a successful save and every delete clear. Saving
 * validates both values and tests both against the vault's limits before writing either. It then
 * stores the id before the secret and removes the id again if the secret fails. Deleting visits
 * all three entries before it reports anything.
 */
#include "apps/desktop/provider_credentials/youtube_client.h"

#include <utility>

#include "apps/desktop/core/fill.h"
#include "apps/desktop/provider_credentials/vault_access.h"

namespace qv::credentials {
namespace {
constexpr std::string_view kClientIdLabel = "YouTube OAuth client id";
constexpr std::string_view kClientSecretLabel = "YouTube OAuth client secret";
constexpr std::string_view kAuthorizationLabel = "YouTube authorization";
// Byte minimums after trimming. They are used both for the early validation here and by
// store_vault_entry, which repeats it.
constexpr size_t kClientIdMinimum = 12;
constexpr size_t kClientSecretMinimum = 8;
}  // namespace

Result<void> save_youtube_oauth_client(vault::Vault& vault, std::string client_id, std::string client_secret) {
  if (auto valid = validate_secret_text(kClientIdLabel, client_id, kClientIdMinimum); !valid) return valid;
  if (auto valid = validate_secret_text(kClientSecretLabel, client_secret, kClientSecretMinimum); !valid) {
    return valid;
  }
  // Both values must fit the vault before the first write: a secret it refuses after the new id is
  // stored would leave no working client at all.
  if (auto fits = check_vault_store_limits(vault, kYouTubeClientIdAccount, client_id, kClientIdLabel); !fits) {
    return fits;
  }
  if (auto fits = check_vault_store_limits(vault, kYouTubeClientSecretAccount, client_secret, kClientSecretLabel);
      !fits) {
    return fits;
  }
  // store_vault_entry validates again, but the values already passed the same test, so a failure
  // here comes from the vault or the task.
  if (auto stored = store_vault_entry(vault, std::move(client_id), kYouTubeClientIdAccount, kClientIdLabel,
                                      kClientIdMinimum);
      !stored) {
    return stored;
  }
  if (auto stored = store_vault_entry(vault, std::move(client_secret), kYouTubeClientSecretAccount,
                                      kClientSecretLabel, kClientSecretMinimum);
      !stored) {
    // Half a client is of no use: take the id back out; this removal's own outcome does not matter.
    (void)delete_vault_entry(vault, kYouTubeClientIdAccount, kClientIdLabel);
    return stored;
  }
  // A new client needs a new channel authorisation; nothing saved yet is the usual case.
  (void)delete_vault_entry(vault, kYouTubeTokensAccount, kAuthorizationLabel);
  return {};
}

Result<void> store_youtube_oauth_client(vault::Vault& vault, std::string client_id, std::string client_secret) {
  return save_youtube_oauth_client(vault, std::move(client_id), std::move(client_secret));
}

Result<bool> check_youtube_oauth_client(vault::Vault& vault) {
  auto id_configured = check_vault_entry(vault, kYouTubeClientIdAccount);
  if (!id_configured) return id_configured;
  auto secret_configured = check_vault_entry(vault, kYouTubeClientSecretAccount);
  if (!secret_configured) return secret_configured;
  // The two flags are combined only after both checks succeeded as tasks; a failed id check
  // returns before the secret is checked.
  return *id_configured && *secret_configured;
}

Result<void> delete_youtube_oauth_client(vault::Vault& vault) {
  (void)delete_vault_entry(vault, kYouTubeTokensAccount, kAuthorizationLabel);
  auto id_deleted = delete_vault_entry(vault, kYouTubeClientIdAccount, kClientIdLabel);
  auto secret_deleted = delete_vault_entry(vault, kYouTubeClientSecretAccount, kClientSecretLabel);
  // All three deletions have run by now. The id's error wins when both fail; otherwise the
  // secret's result, success included, is returned.
  if (!id_deleted) return id_deleted;
  return secret_deleted;
}

Result<OAuthClientPair> read_youtube_oauth_client(vault::Vault& vault) {
  auto id = read_secret(vault, kYouTubeClientIdAccount);
  // The read failure's cause is replaced by a fixed sentence naming the missing value, and the
  // secret is not read when the id is missing.
  if (!id) return fail(fill("{} is not available in the credential vault", kClientIdLabel));
  auto secret = read_secret(vault, kYouTubeClientSecretAccount);
  if (!secret) return fail(fill("{} is not available in the credential vault", kClientSecretLabel));
  return OAuthClientPair{std::move(*id), std::move(*secret)};
}

Result<OAuthClientPair> read_youtube_oauth_client() { return read_youtube_oauth_client(current_vault()); }

}  // namespace qv::credentials
