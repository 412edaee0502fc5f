#pragma once
// The credential commands as the command bridge calls them: the fourteen store, check, delete and
// import bodies over one vault.
#include <memory>

#include "apps/desktop/bridge/bodies.h"
#include "platform/vault/vault.h"

namespace qv::credentials {

// Bodies over `vault`, which must outlive them.
std::shared_ptr<bridge::VaultCommands> make_vault_commands(vault::Vault& vault);
// Bodies over the current vault (the Secret Service under the application identifier), looked up
// at every call.
std::shared_ptr<bridge::VaultCommands> make_vault_commands();

}  // namespace qv::credentials
