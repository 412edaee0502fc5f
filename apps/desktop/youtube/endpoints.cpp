/*
 * Builds the production Google endpoint record by copying the net::google constants into strings,
 * with loopback HTTP disallowed. Each call returns a fresh value.
 */
#include "apps/desktop/youtube/endpoints.h"

#include "apps/desktop/net/endpoints/google.h"

namespace qv::youtube {

GoogleEndpoints google_endpoints() {
  return GoogleEndpoints{
      .authorization_url = std::string(net::google::kAuthorizationUrl),
      .token_url = std::string(net::google::kTokenUrl),
      .channels_url = std::string(net::google::kChannelsUrl),
      .video_upload_url = std::string(net::google::kVideoUploadUrl),
      .thumbnail_set_url = std::string(net::google::kThumbnailSetUrl),
      .allow_loopback_http = false,
  };
}

}  // namespace qv::youtube
