#pragma once
// preflight_youtube_upload: whether an upload can start, without any network request and without
// creating any file: the request and file checks, the OAuth client, the saved authorisation, the
// channel, and whether a reusable receipt exists.
#include <filesystem>

#include "apps/desktop/bridge/app_handle.h"
#include "apps/desktop/bridge/args.h"
#include "apps/desktop/bridge/replies.h"
#include "apps/desktop/core/error.h"
#include "platform/vault/vault.h"

namespace qv::youtube {

// The blocking job: every check, the hashing and the receipt read.
Result<bridge::YouTubeUploadPreflight> preflight_youtube_upload_task(vault::Vault& vault,
                                                                     const bridge::YouTubeUploadRequest& request,
                                                                     const std::filesystem::path& data_dir);
// The command (call from a task).
Result<bridge::YouTubeUploadPreflight> preflight_youtube_upload(vault::Vault& vault, const bridge::AppHandle& app,
                                                                const bridge::YouTubeUploadRequest& request);

}  // namespace qv::youtube
