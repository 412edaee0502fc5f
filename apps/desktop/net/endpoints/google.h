/*
 * URLs of Google's OAuth 2.0 authorization and token endpoints and of the YouTube Data API
 * channels, video upload and thumbnail upload endpoints.
 */
#pragma once
#include <string_view>

namespace qv::net::google {
inline constexpr std::string_view kAuthorizationUrl = "https://accounts.google.com/o/oauth2/v2/auth";
inline constexpr std::string_view kTokenUrl = "https://oauth2.googleapis.com/token";
inline constexpr std::string_view kChannelsUrl = "https://www.googleapis.com/youtube/v3/channels";
inline constexpr std::string_view kVideoUploadUrl = "https://www.googleapis.com/upload/youtube/v3/videos";
inline constexpr std::string_view kThumbnailSetUrl = "https://www.googleapis.com/upload/youtube/v3/thumbnails/set";
}  // namespace qv::net::google
