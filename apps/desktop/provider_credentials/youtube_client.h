#pragma once
// The creator's Google OAuth client (installed-application kind) in the credential vault: the one
// save path, the three page commands and the blocking read that YouTube publishing uses. Every
// successful save and every deletion also removes the saved YouTube authorisation.
#include <string>

#include "apps/desktop/core/error.h"
#include "platform/vault/vault.h"

namespace qv::credentials {

// The stored client, each value exactly as the vault holds it.
struct OAuthClientPair {
  std::string client_id;
  std::string client_secret;
};

// Tests both values (id at least 12 bytes, secret at least 8, trimmed, each within the vault's
// limits), stores the id, then the secret (removing the id again when the secret fails), then
// removes the saved authorisation (its outcome ignored). Awaits each vault job in turn; call from
// a task.
Result<void> save_youtube_oauth_client(vault::Vault& vault, std::string client_id, std::string client_secret);

// Page commands (call from a task).
Result<void> store_youtube_oauth_client(vault::Vault& vault, std::string client_id, std::string client_secret);
// True only when both entries are readable and non-blank; both are always checked.
Result<bool> check_youtube_oauth_client(vault::Vault& vault);
// Removes the saved authorisation (ignored), the id, then the secret; the id's failure is reported
// first.
Result<void> delete_youtube_oauth_client(vault::Vault& vault);

// Blocking: run inside qv::run_blocking. "YouTube OAuth client id is not available in the
// credential vault" or the same for the client secret when a read fails.
Result<OAuthClientPair> read_youtube_oauth_client(vault::Vault& vault);
Result<OAuthClientPair> read_youtube_oauth_client();

}  // namespace qv::credentials
