#include "apps/desktop/youtube/token_refresh.h"

#include "apps/desktop/core/runtime.h"
#include "apps/desktop/provider_credentials/youtube_client.h"
#include "apps/desktop/youtube/google_answers.h"
#include "apps/desktop/youtube/saved_authorization.h"
#include "apps/desktop/youtube/url.h"

namespace qv::youtube {

Result<TokenRecord> fresh_youtube_tokens(const net::HttpClient& client, const GoogleEndpoints& endpoints,
                                         vault::Vault& vault, Clock& clock) {
  auto saved = run_blocking([&vault] { return read_youtube_tokens(vault); });
  if (!saved) return fail("Could not read YouTube authorization");
  if (!*saved) return fail(std::move(saved->error()));
  const int64_t now = std::chrono::floor<std::chrono::seconds>(clock.now().time_since_epoch()).count();
  if ((*saved)->expires_at > now + kRefreshMargin) return std::move(**saved);
  return refresh_youtube_tokens(client, endpoints, vault, clock, **saved);
}

Result<TokenRecord> refresh_youtube_tokens(const net::HttpClient& client, const GoogleEndpoints& endpoints,
                                           vault::Vault& vault, Clock& clock, const TokenRecord& saved) {
  auto oauth_client = run_blocking([&vault] { return credentials::read_youtube_oauth_client(vault); });
  if (!oauth_client) return fail("Could not read the YouTube OAuth client");
  if (!*oauth_client) return fail(std::move(oauth_client->error()));

  net::Request request;
  request.method = "POST";
  request.url = endpoints.token_url;
  request.headers.push_back({"Content-Type", "application/x-www-form-urlencoded"});
  request.body = serialize_form({{"client_id", (*oauth_client)->client_id},
                                 {"client_secret", (*oauth_client)->client_secret},
                                 {"refresh_token", saved.refresh_token},
                                 {"grant_type", "refresh_token"}});
  request.max_body = kGoogleAnswerLimit;
  auto response = client.send(request);
  if (!response) return fail("Could not refresh YouTube authorization");
  if (response->status < 200 || response->status > 299)
    return fail("Google rejected the saved YouTube authorization; authorize again");
  if (response->body_over_limit) return fail("Google returned an invalid token refresh response");
  auto answer = read_token_response_body(response->body);
  if (!answer) return fail("Google returned an invalid token refresh response");

  TokenRecord fresh = saved;
  fresh.access_token = std::move(answer->access_token);
  fresh.expires_at = token_expiry(clock, answer->expires_in);
  if (answer->refresh_token && !answer->refresh_token->empty()) fresh.refresh_token = std::move(*answer->refresh_token);
  auto stored = run_blocking([&vault, copy = fresh] { return store_youtube_tokens(vault, copy); });
  if (!stored) return fail("Could not save refreshed YouTube authorization");
  if (!*stored) return fail(std::move(stored->error()));
  return fresh;
}

}  // namespace qv::youtube
