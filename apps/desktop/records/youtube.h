#pragma once
// YouTube and Google OAuth answers (token, channels, upload) and the saved YouTube authorization
// (TokenRecord). Unknown keys are skipped by all of them; only TokenRecord is ever written.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apps/desktop/json/json.h"

namespace qv {

// The token endpoint's answer to a code exchange or a refresh.
struct TokenResponse {
  std::string access_token;
  int64_t expires_in = 0;  // seconds from the answer
  std::optional<std::string> refresh_token;

  static constexpr auto json_record() {
    using R = TokenResponse;
    namespace j = json;
    return j::record<R>("TokenResponse", j::UnknownKeys::skip,
                        j::required("access_token", &R::access_token),
                        j::required("expires_in", &R::expires_in),
                        j::optional("refresh_token", &R::refresh_token));
  }
  bool operator==(const TokenResponse&) const = default;
};

struct ChannelSnippet {
  std::string title;

  static constexpr auto json_record() {
    using R = ChannelSnippet;
    namespace j = json;
    return j::record<R>("ChannelSnippet", j::UnknownKeys::skip, j::required("title", &R::title));
  }
  bool operator==(const ChannelSnippet&) const = default;
};

struct ChannelItem {
  std::string id;
  ChannelSnippet snippet;

  static constexpr auto json_record() {
    using R = ChannelItem;
    namespace j = json;
    return j::record<R>("ChannelItem", j::UnknownKeys::skip, j::required("id", &R::id),
                        j::required("snippet", &R::snippet));
  }
  bool operator==(const ChannelItem&) const = default;
};

// The channels of the authorized account, in Google's order (possibly none).
struct ChannelsResponse {
  std::vector<ChannelItem> items;

  static constexpr auto json_record() {
    using R = ChannelsResponse;
    namespace j = json;
    return j::record<R>("ChannelsResponse", j::UnknownKeys::skip, j::required("items", &R::items));
  }
  bool operator==(const ChannelsResponse&) const = default;
};

// The last answer of the resumable video upload.
struct UploadResponse {
  std::string id;

  static constexpr auto json_record() {
    using R = UploadResponse;
    namespace j = json;
    return j::record<R>("UploadResponse", j::UnknownKeys::skip, j::required("id", &R::id));
  }
  bool operator==(const UploadResponse&) const = default;
};

// The saved YouTube authorization: compact text in the vault entry "provider:youtube:tokens".
struct TokenRecord {
  std::string access_token;
  std::string refresh_token;
  int64_t expires_at = 0;  // Unix seconds; negative accepted
  std::string channel_id;
  std::string channel_title;

  static constexpr auto json_record() {
    using R = TokenRecord;
    namespace j = json;
    return j::record<R>("TokenRecord", j::UnknownKeys::skip,
                        j::required("access_token", &R::access_token),
                        j::required("refresh_token", &R::refresh_token),
                        j::required("expires_at", &R::expires_at),
                        j::required("channel_id", &R::channel_id),
                        j::required("channel_title", &R::channel_title));
  }
  bool operator==(const TokenRecord&) const = default;
};

bool deserialize_token_response(json::JsonTextReader& reader, TokenResponse& out);
bool deserialize_channel_snippet(json::JsonTextReader& reader, ChannelSnippet& out);
bool deserialize_channel_item(json::JsonTextReader& reader, ChannelItem& out);
bool deserialize_channels_response(json::JsonTextReader& reader, ChannelsResponse& out);
bool deserialize_upload_response(json::JsonTextReader& reader, UploadResponse& out);
bool deserialize_token_record(json::JsonTextReader& reader, TokenRecord& out);

// Whole answers from HTTP bodies (bytes, checked to be UTF-8); white space only may follow.
json::ReadResult<TokenResponse> read_token_response_body(std::string_view body);
json::ReadResult<ChannelsResponse> read_channels_response_body(std::string_view body);
json::ReadResult<UploadResponse> read_upload_response_body(std::string_view body);
// The vault entry's text (checked to be UTF-8); white space only may follow.
json::ReadResult<TokenRecord> read_token_record_text(std::string_view text);
// The stored form: compact, the five keys in order, every key present.
std::string write_token_record(const TokenRecord& value);

}  // namespace qv
