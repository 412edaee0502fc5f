#pragma once
// Filling the vault from files: the Google OAuth client file the creator downloaded for a
// Desktop-app client, and the canonical RunPod credential file ("runpod.env", name=value lines).
// Both commands wait for vault jobs, so call them from a task; neither writes any file.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "apps/desktop/core/error.h"
#include "platform/vault/vault.h"

namespace qv::credentials {

inline constexpr uint64_t kGoogleOAuthFileLimit = 1048576;
// The canonical credential file is a few lines; anything larger is not one.
inline constexpr uint64_t kCanonicalCredentialFileLimit = 64 * 1024;

// Checks the file at `path` (not followed when it is a link), reads the installed client out of it
// and saves it with save_youtube_oauth_client. Nothing reaches the vault before every file check
// has passed.
Result<void> import_youtube_oauth_json(vault::Vault& vault, const std::filesystem::path& path);

// The fixed place of the canonical RunPod credential file: $XDG_CONFIG_HOME/quorvane/runpod.env
// when XDG_CONFIG_HOME is an absolute path, else ~/.config/quorvane/runpod.env. Per user and
// outside the application data directory.
Result<std::filesystem::path> canonical_runpod_credential_path();

// Reads RUNPOD_API_KEY from the canonical file (`path`, normally canonical_runpod_credential_path())
// and saves it with save_runpod_api_key. The file is only read.
Result<void> import_canonical_runpod_api_key(vault::Vault& vault, const std::filesystem::path& path);
Result<void> import_canonical_runpod_api_key(vault::Vault& vault);

// The value of the first line of `text` that assigns a non-empty value to `name` ("name=value",
// optionally after "export "; key and value trimmed, quote characters stripped from both ends of
// the value), or none. Comments are not recognised.
std::optional<std::string> find_env_file_value(std::string_view text, std::string_view name);

}  // namespace qv::credentials
