/*
 * Keeps the YouTube token record as text under one vault account, and reports on it or removes it.
 * A missing entry and one that does not parse fail with different messages. The status check
 * treats either as not authorized. The public check and disconnect run their vault work through
 * run_blocking.
 */
#include "apps/desktop/youtube/saved_authorization.h"

#include "apps/desktop/core/runtime.h"
#include "apps/desktop/provider_credentials/vault_access.h"

namespace qv::youtube {

using credentials::kYouTubeClientIdAccount;
using credentials::kYouTubeClientSecretAccount;
using credentials::kYouTubeTokensAccount;

Result<TokenRecord> read_youtube_tokens(vault::Vault& vault) {
  auto text = credentials::read_secret(vault, kYouTubeTokensAccount);
  if (!text) return fail("YouTube authorization is not available in the credential vault");
  auto record = read_token_record_text(*text);
  if (!record) return fail("Saved YouTube authorization is invalid; disconnect and authorize again");
  return std::move(*record);
}

Result<void> store_youtube_tokens(vault::Vault& vault, const TokenRecord& record) {
  // The record is serialized first, and any failure of the store reports the same single message.
  const std::string text = write_token_record(record);
  if (!credentials::store_secret(vault, kYouTubeTokensAccount, text))
    return fail("Could not store YouTube authorization in the credential vault");
  return {};
}

bridge::YouTubeAuthorizationStatus check_youtube_authorization_task(vault::Vault& vault) {
  bridge::YouTubeAuthorizationStatus status;
  // The client counts as configured when both entries read, whatever they hold; the secret is
  // not read when the id fails.
  status.client_configured = credentials::read_secret(vault, kYouTubeClientIdAccount).has_value() &&
                             credentials::read_secret(vault, kYouTubeClientSecretAccount).has_value();
  // If the tokens cannot be read, authorized stays false and the channel fields keep their
  // defaults.
  if (auto tokens = read_youtube_tokens(vault)) {
    status.authorized = true;
    status.channel_id = std::move(tokens->channel_id);
    status.channel_title = std::move(tokens->channel_title);
  }
  return status;
}

Result<void> delete_youtube_tokens_worker(vault::Vault& vault) {
  // The vault's own result is returned unchanged.
  return credentials::delete_secret(vault, kYouTubeTokensAccount);
}

Result<bridge::YouTubeAuthorizationStatus> check_youtube_authorization(vault::Vault& vault) {
  auto status = run_blocking([&vault] { return check_youtube_authorization_task(vault); });
  if (!status) return fail("Could not check YouTube authorization");
  return std::move(*status);
}

Result<void> disconnect_youtube(vault::Vault& vault) {
  auto deleted = run_blocking([&vault] { return delete_youtube_tokens_worker(vault); });
  if (!deleted) return fail("Could not disconnect YouTube");
  // This separates a failure to remove the entry from a failure of run_blocking itself.
  if (!*deleted) return fail("Could not remove YouTube authorization from the credential vault");
  return {};
}

}  // namespace qv::youtube
