#pragma once
// The Secret Service (gnome-keyring, KWallet and others over D-Bus) as the credential store, through
// libsecret. An entry is one item of the default collection with the attributes service=<service>
// and account=<account>, so `secret-tool lookup service <service> account <account>` finds it.
#include <memory>
#include <string>

#include "platform/vault/vault.h"

namespace qv::vault {

// A vault over the user's Secret Service under `service`. Holds no connection of its own.
std::unique_ptr<Vault> make_secret_service_vault(std::string service);

// The program's vault: the Secret Service under the application identifier. Lives until exit.
Vault& system_vault();

}  // namespace qv::vault
