#pragma once
// upload_youtube_video: checks the request again, gets a fresh access token, checks the channel,
// answers from a reusable receipt or uploads the MP4 in resumable 8 MiB chunks, writes the
// receipt, sets the thumbnail and writes the receipt again. Call from a task: the file work runs
// on it, the vault work as blocking jobs.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "apps/desktop/bridge/app_handle.h"
#include "apps/desktop/bridge/args.h"
#include "apps/desktop/bridge/replies.h"
#include "apps/desktop/core/clock.h"
#include "apps/desktop/core/error.h"
#include "apps/desktop/net/http_client.h"
#include "apps/desktop/records/youtube.h"
#include "apps/desktop/youtube/endpoints.h"
#include "platform/vault/vault.h"

namespace qv::youtube {

inline constexpr uint64_t kChunkBytes = 8 * 1024 * 1024;
inline constexpr int kSendsPerChunk = 3;

// The token of one upload call. On a chunk answered 401 the token is refreshed once per call
// through `refresh`, and the same chunk is sent again with the new token.
struct UploadAccess {
  TokenRecord tokens;
  std::function<Result<TokenRecord>(const TokenRecord&)> refresh;
  bool refreshed_after_401 = false;
};

Result<bridge::YouTubeUploadResult> run_youtube_upload(vault::Vault& vault, Clock& clock,
                                                       const GoogleEndpoints& endpoints, const bridge::AppHandle& app,
                                                       const bridge::YouTubeUploadRequest& request);
Result<bridge::YouTubeUploadResult> upload_video_resumable(const net::HttpClient& client,
                                                           const GoogleEndpoints& endpoints, UploadAccess& access,
                                                           const bridge::YouTubeUploadRequest& request);
Result<void> set_video_thumbnail(const net::HttpClient& client, const GoogleEndpoints& endpoints,
                                 const std::string& access_token, const std::string& video_id,
                                 const std::filesystem::path& thumbnail);

// The session start's body: compact JSON, the keys of every object in ascending order.
Result<std::string> video_metadata(const bridge::YouTubeUploadRequest& request);
// https on www.googleapis.com or youtube.googleapis.com, as a URL parser reads the address and as
// the HTTP client will send it.
bool is_allowed_upload_session_url(std::string_view address, const GoogleEndpoints& endpoints);
// N of a 308's "Range: bytes=0-N" when it lies within the chunk [first, last]; none otherwise.
std::optional<uint64_t> parse_resume_range(const std::optional<std::string>& header, uint64_t first, uint64_t last);
// The channel test shared with the preflight: none when the request may go to the saved channel.
std::optional<std::string> channel_mismatch(const bridge::YouTubeUploadRequest& request, const TokenRecord& tokens);

}  // namespace qv::youtube
