/*
 * Produces an authorization's random values, the PKCE S256 challenge for a verifier, and the
 * consent URL that carries them together with the client, scope and consent parameters.
 */
#include "apps/desktop/youtube/oauth_values.h"

#include <array>

#include "apps/desktop/core/base64.h"
#include "apps/desktop/core/crypto.h"
#include "apps/desktop/youtube/url.h"

namespace qv::youtube {

Result<std::string> random_oauth_value() {
  std::string out;
  // The output joins three UUIDs with their hyphens removed. If any UUID fails, that error is
  // returned and the partial output is dropped.
  for (int i = 0; i < 3; ++i) {
    auto uuid = random_uuid_v4();
    if (!uuid) return fail(std::move(uuid.error()));
    for (char c : *uuid) {
      if (c != '-') out += c;
    }
  }
  return out;
}

std::string pkce_s256_challenge(std::string_view verifier) {
  Sha256 hash;
  hash.update(verifier);
  const std::array<uint8_t, 32> digest = hash.digest();
  // The 32 digest bytes are viewed as characters so that base64url can encode them.
  return base64url_encode(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

Result<std::string> build_authorization_url(std::string_view authorization_url, std::string_view client_id,
                                            std::string_view redirect_uri, std::string_view state,
                                            std::string_view code_challenge) {
  auto url = parse_url(authorization_url);
  if (!url) return fail("Google authorization URL is invalid");
  // Query pairs already in the endpoint are kept ahead of the appended ones; an endpoint without a
  // query starts from an empty list.
  FormPairs pairs = url->query ? parse_form(*url->query) : FormPairs{};
  pairs.emplace_back("client_id", client_id);
  pairs.emplace_back("redirect_uri", redirect_uri);
  pairs.emplace_back("response_type", "code");
  pairs.emplace_back("scope", kYouTubeScopes);
  pairs.emplace_back("access_type", "offline");
  pairs.emplace_back("prompt", "consent");
  pairs.emplace_back("include_granted_scopes", "true");
  pairs.emplace_back("state", state);
  pairs.emplace_back("code_challenge", code_challenge);
  pairs.emplace_back("code_challenge_method", "S256");
  // The whole query is rebuilt from the list, so no earlier query text survives unless it was
  // parsed into a pair.
  url->query = serialize_form(pairs);
  return url->serialize();
}

}  // namespace qv::youtube
