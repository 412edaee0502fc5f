#pragma once
// The five Google addresses of YouTube publishing, made fresh wherever needed (no state).
#include <string>

namespace qv::youtube {

struct GoogleEndpoints {
  std::string authorization_url;
  std::string token_url;
  std::string channels_url;
  std::string video_upload_url;
  std::string thumbnail_set_url;
  bool allow_loopback_http = false;  // false in every record the program makes
};

GoogleEndpoints google_endpoints();

}  // namespace qv::youtube
