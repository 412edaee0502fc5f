#pragma once
// The one saved YouTube authorisation (tokens and channel) in the vault entry
// "provider:youtube:tokens": its blocking read, store and delete, and the status the pages show.
// The blocking routines run inside qv::run_blocking only. The record is a secret: only its channel
// id and title ever leave this module's callers.
#include "apps/desktop/core/error.h"
#include "apps/desktop/records/youtube.h"
#include "apps/desktop/bridge/replies.h"
#include "platform/vault/vault.h"

namespace qv::youtube {

// "YouTube authorization is not available in the credential vault" or "Saved YouTube authorization
// is invalid; disconnect and authorize again".
Result<TokenRecord> read_youtube_tokens(vault::Vault& vault);
// Replaces the entry with the record's compact stored form.
Result<void> store_youtube_tokens(vault::Vault& vault, const TokenRecord& record);
// The status job: never fails; no network, the expiry is not looked at.
bridge::YouTubeAuthorizationStatus check_youtube_authorization_task(vault::Vault& vault);
// Deletes the entry; a missing entry is a failure.
Result<void> delete_youtube_tokens_worker(vault::Vault& vault);

// Commands (call from a task): each runs its vault work as one blocking job.
Result<bridge::YouTubeAuthorizationStatus> check_youtube_authorization(vault::Vault& vault);
Result<void> disconnect_youtube(vault::Vault& vault);

}  // namespace qv::youtube
