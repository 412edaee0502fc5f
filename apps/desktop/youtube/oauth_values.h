#pragma once
// The values of one authorisation: the verifier and state, the PKCE challenge and the consent
// address with its ten pairs.
#include <string>
#include <string_view>

#include "apps/desktop/core/error.h"

namespace qv::youtube {

inline constexpr std::string_view kYouTubeScopes =
    "https://www.googleapis.com/auth/youtube.upload https://www.googleapis.com/auth/youtube.readonly";

// Three random version-4 UUIDs without their hyphens: 96 lower-case hexadecimal digits.
Result<std::string> random_oauth_value();
// base64url (no padding) of SHA-256 over the verifier: 43 characters.
std::string pkce_s256_challenge(std::string_view verifier);
// The authorisation endpoint with the ten pairs appended to its query; "Google authorization URL
// is invalid" when the endpoint does not parse.
Result<std::string> build_authorization_url(std::string_view authorization_url, std::string_view client_id,
                                            std::string_view redirect_uri, std::string_view state,
                                            std::string_view code_challenge);

}  // namespace qv::youtube
