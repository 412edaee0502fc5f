#pragma once
// Small helpers shared by the authorisation, the token refresh and the upload.
#include <chrono>
#include <cstdint>

#include "apps/desktop/core/clock.h"

namespace qv::youtube {

// Google's token and channel answers are read with this bound.
inline constexpr uint64_t kGoogleAnswerLimit = 1024 * 1024;
// The shortest lifetime granted to a new access token.
inline constexpr int64_t kShortestTokenLifetime = 60;

// floor(now) in Unix seconds plus max(expires_in, 60), saturating instead of overflowing.
int64_t token_expiry(const Clock& clock, int64_t expires_in);

}  // namespace qv::youtube
