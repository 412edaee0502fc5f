#pragma once
// The access token of an upload call: the saved one while it lasts more than 90 seconds, else a
// new one from Google's token endpoint, saved before it is used. Call from the upload's task; the
// vault work runs as blocking jobs.
#include "apps/desktop/core/clock.h"
#include "apps/desktop/core/error.h"
#include "apps/desktop/net/http_client.h"
#include "apps/desktop/records/youtube.h"
#include "apps/desktop/youtube/endpoints.h"
#include "platform/vault/vault.h"

namespace qv::youtube {

inline constexpr int64_t kRefreshMargin = 90;

// Reads the saved authorisation and refreshes it when it expires within 90 seconds.
Result<TokenRecord> fresh_youtube_tokens(const net::HttpClient& client, const GoogleEndpoints& endpoints,
                                         vault::Vault& vault, Clock& clock);
// Refreshes `saved` whatever its expiry says and saves the result. A non-empty refresh token in
// Google's answer replaces the saved one (Google may rotate it); otherwise the saved one stays.
Result<TokenRecord> refresh_youtube_tokens(const net::HttpClient& client, const GoogleEndpoints& endpoints,
                                           vault::Vault& vault, Clock& clock, const TokenRecord& saved);

}  // namespace qv::youtube
