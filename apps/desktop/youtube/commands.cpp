/*
 * Adapts the bridge's YouTube command interface to the youtube functions. Each call gets the vault
 * that credentials::current_vault returns at the time of that call. Upload and authorization are
 * also given the system clock and the production Google endpoints. YouTubeBody holds no state of
 * its own.
 */
#include "apps/desktop/youtube/commands.h"

#include "apps/desktop/core/clock.h"
#include "apps/desktop/provider_credentials/vault_access.h"
#include "apps/desktop/youtube/authorize.h"
#include "apps/desktop/youtube/endpoints.h"
#include "apps/desktop/youtube/preflight.h"
#include "apps/desktop/youtube/saved_authorization.h"
#include "apps/desktop/youtube/setup_pages.h"
#include "apps/desktop/youtube/upload.h"

namespace qv::youtube {
namespace {

class YouTubeBody final : public bridge::YouTubeCommands {
 public:
  Result<void> open_youtube_setup_page(std::string page) override { return youtube::open_youtube_setup_page(page); }
  Result<bridge::YouTubeUploadPreflight> preflight_youtube_upload(const bridge::AppHandle& app,
                                                                  bridge::YouTubeUploadRequest request) override {
    return youtube::preflight_youtube_upload(credentials::current_vault(), app, request);
  }
  Result<bridge::YouTubeUploadResult> upload_youtube_video(const bridge::AppHandle& app,
                                                           bridge::YouTubeUploadRequest request) override {
    // Preflight, the status check and disconnect use only the vault. Upload and authorization also
    // need the clock and the endpoints.
    return run_youtube_upload(credentials::current_vault(), system_clock(), google_endpoints(), app, request);
  }
  Result<bridge::YouTubeChannelIdentity> authorize_youtube() override {
    return youtube::authorize_youtube(credentials::current_vault(), system_clock(), google_endpoints());
  }
  Result<bridge::YouTubeAuthorizationStatus> check_youtube_authorization() override {
    return youtube::check_youtube_authorization(credentials::current_vault());
  }
  Result<void> disconnect_youtube() override { return youtube::disconnect_youtube(credentials::current_vault()); }
};

}  // namespace

std::shared_ptr<bridge::YouTubeCommands> make_youtube_commands() { return std::make_shared<YouTubeBody>(); }

}  // namespace qv::youtube
