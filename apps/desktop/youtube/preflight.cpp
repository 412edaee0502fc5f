/*
 * Decides, without uploading, whether a YouTube upload request can go ahead. The task validates
 * the request and the optional thumbnail, confirms that the OAuth client and the saved tokens are
 * in the vault, and checks the channel. It then fingerprints the sources to find a matching
 * receipt. The public entry locates the app data directory and runs the task through run_blocking.
 * A failure inside the task keeps its own message; when run_blocking itself fails, a generic
 * message is returned.
 */
#include "apps/desktop/youtube/preflight.h"

#include "apps/desktop/core/runtime.h"
#include "apps/desktop/provider_credentials/vault_access.h"
#include "apps/desktop/youtube/receipts.h"
#include "apps/desktop/youtube/saved_authorization.h"
#include "apps/desktop/youtube/upload.h"
#include "apps/desktop/youtube/upload_checks.h"

namespace qv::youtube {

Result<bridge::YouTubeUploadPreflight> preflight_youtube_upload_task(vault::Vault& vault,
                                                                     const bridge::YouTubeUploadRequest& request,
                                                                     const std::filesystem::path& data_dir) {
  // The validated size is the video byte count later compared against a receipt.
  auto size = validate_youtube_upload_request(request);
  if (!size) return fail(std::move(size.error()));
  bool thumbnail_ready = false;
  if (request.thumbnail_path) {
    // The thumbnail is read only to prove it is usable; its content is discarded.
    if (auto thumbnail = read_upload_thumbnail(*request.thumbnail_path); !thumbnail)
      return fail(std::move(thumbnail.error()));
    thumbnail_ready = true;
  }
  // Only presence is checked; neither value is used here.
  if (!credentials::read_secret(vault, credentials::kYouTubeClientIdAccount))
    return fail("YouTube OAuth client id is not available in the credential vault");
  if (!credentials::read_secret(vault, credentials::kYouTubeClientSecretAccount))
    return fail("YouTube OAuth client secret is not available in the credential vault");
  auto tokens = read_youtube_tokens(vault);
  if (!tokens) return fail(std::move(tokens.error()));
  if (auto mismatch = channel_mismatch(request, *tokens)) return fail(std::move(*mismatch));
  // Hashes the whole video and thumbnail, which makes this the slow step.
  auto path = upload_receipt_path(data_dir, request, *tokens);
  if (!path) return fail(std::move(path.error()));
  bool existing = false;
  // A missing or unreadable receipt means there is no existing upload; it is not treated as a
  // failure.
  if (auto receipt = read_upload_receipt(*path)) existing = receipt_is_reusable(*receipt, request, *size);
  return bridge::YouTubeUploadPreflight{
      .channel_id = std::move(tokens->channel_id),
      .channel_title = std::move(tokens->channel_title),
      .privacy = request.privacy,
      .video_bytes = *size,
      .thumbnail_ready = thumbnail_ready,
      .existing_receipt = existing,
  };
}

Result<bridge::YouTubeUploadPreflight> preflight_youtube_upload(vault::Vault& vault, const bridge::AppHandle& app,
                                                                const bridge::YouTubeUploadRequest& request) {
  auto data_dir = app.app_data_dir();
  if (!data_dir) return fail("Could not locate local application data for upload receipts");
  auto result = run_blocking([&] { return preflight_youtube_upload_task(vault, request, *data_dir); });
  if (!result) return fail("YouTube upload preflight task failed");
  return std::move(*result);
}

}  // namespace qv::youtube
