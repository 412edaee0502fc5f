/*
 * Runs the browser-based YouTube authorization. authorize_youtube reads the OAuth client from the
 * vault, binds a loopback listener on a free port, and builds the redirect address from that port.
 * It then creates a PKCE verifier and a state value, opens the authorization page, and waits on a
 * blocking job for the callback that carries the code. It exchanges the code, looks up the first
 * channel of the new access token, and stores both in the vault. Each step needs values from the
 * one before it, so the order is fixed.
 */
#include "apps/desktop/youtube/authorize.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <optional>

#include "apps/desktop/core/runtime.h"
#include "apps/desktop/core/text.h"
#include "apps/desktop/net/http_client.h"
#include "apps/desktop/provider_credentials/youtube_client.h"
#include "apps/desktop/records/youtube.h"
#include "apps/desktop/youtube/browser_opener.h"
#include "apps/desktop/youtube/callback_listener.h"
#include "apps/desktop/youtube/google_answers.h"
#include "apps/desktop/youtube/oauth_values.h"
#include "apps/desktop/youtube/saved_authorization.h"
#include "apps/desktop/youtube/url.h"

namespace qv::youtube {
namespace {

using namespace std::chrono_literals;

// Total time allowed for each Google request made through the client.
constexpr auto kRequestTimeout = 45s;

// Only 2xx statuses count as success.
bool is_success(int status) { return status >= 200 && status <= 299; }

struct BoundListener {
  Socket socket;
  uint16_t port = 0;
};

Result<BoundListener> bind_loopback_listener() {
  Socket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  // A failed ::socket still produces a Socket, whose negative fd is caught here.
  if (socket.fd() < 0 || ::bind(socket.fd(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(socket.fd(), 128) != 0)
    return fail("Could not start the local YouTube authorization callback");
  sockaddr_in local{};
  socklen_t length = sizeof local;
  if (::getsockname(socket.fd(), reinterpret_cast<sockaddr*>(&local), &length) != 0)
    return fail("Could not determine the local authorization address");
  return BoundListener{std::move(socket), ntohs(local.sin_port)};
}

struct Tokens {
  std::string access_token;
  std::string refresh_token;
  int64_t expires_in = 0;
};

// Checks run in order: transport, HTTP status, body size limit, parsing, then the refresh token.
// Each failure returns a complete user-facing sentence.
Result<Tokens> exchange_code(const net::HttpClient& client, const GoogleEndpoints& endpoints,
                             const credentials::OAuthClientPair& oauth_client, const std::string& code,
                             const std::string& verifier, const std::string& redirect_uri) {
  net::Request request;
  request.method = "POST";
  request.url = endpoints.token_url;
  request.headers.push_back({"Content-Type", "application/x-www-form-urlencoded"});
  request.body = serialize_form({{"client_id", oauth_client.client_id},
                                 {"client_secret", oauth_client.client_secret},
                                 {"code", code},
                                 {"code_verifier", verifier},
                                 {"redirect_uri", redirect_uri},
                                 {"grant_type", "authorization_code"}});
  request.max_body = kGoogleAnswerLimit;
  auto response = client.send(request);
  if (!response) return fail("Could not reach Google to finish YouTube authorization");
  if (!is_success(response->status)) return fail("Google rejected the YouTube authorization exchange");
  if (response->body_over_limit) return fail("Google returned an invalid YouTube authorization response");
  auto answer = read_token_response_body(response->body);
  if (!answer) return fail("Google returned an invalid YouTube authorization response");
  // A response without a refresh token is refused, so a saved authorization always has one.
  if (!answer->refresh_token)
    return fail(
        "Google did not return offline access; remove Quorvane from Google account access and authorize again");
  return Tokens{std::move(answer->access_token), std::move(*answer->refresh_token), answer->expires_in};
}

// Asks for the caller's own channels and uses only the first item, which must have a non-blank id
// and title after Unicode trimming.
Result<ChannelItem> look_up_channel(const net::HttpClient& client, const GoogleEndpoints& endpoints,
                                    const std::string& access_token) {
  net::Request request;
  request.url = net::with_query(endpoints.channels_url, {{"part", "id,snippet"}, {"mine", "true"}});
  request.headers.push_back({"Authorization", "Bearer " + access_token, true});
  request.max_body = kGoogleAnswerLimit;
  auto response = client.send(request);
  if (!response) return fail("Could not verify the authorized YouTube channel");
  if (!is_success(response->status)) return fail("Google did not allow access to the selected YouTube channel");
  if (response->body_over_limit) return fail("Google returned an invalid channel response");
  auto channels = read_channels_response_body(response->body);
  if (!channels) return fail("Google returned an invalid channel response");
  if (channels->items.empty()) return fail("The authorized Google account has no YouTube channel");
  ChannelItem first = std::move(channels->items.front());
  if (trim_unicode(first.id).empty() || trim_unicode(first.snippet.title).empty())
    return fail("Google returned an incomplete YouTube channel identity");
  return first;
}

}  // namespace

Result<bridge::YouTubeChannelIdentity> authorize_youtube(vault::Vault& vault, Clock& clock,
                                                         const GoogleEndpoints& endpoints) {
  auto oauth_client = run_blocking([&vault] { return credentials::read_youtube_oauth_client(vault); });
  // run_blocking gives a nested result: the outer failure means the task itself failed, and the
  // inner one carries the vault read error.
  if (!oauth_client) return fail("Could not read the YouTube OAuth client");
  if (!*oauth_client) return fail(std::move(oauth_client->error()));

  auto listener = bind_loopback_listener();
  if (!listener) return fail(std::move(listener.error()));
  const std::string redirect_uri = "http://127.0.0.1:" + std::to_string(listener->port) + "/oauth/callback";

  auto verifier = random_oauth_value();
  auto state = random_oauth_value();
  if (!verifier || !state) return fail("Could not start the local YouTube authorization callback");
  // The challenge derived from the verifier goes into the URL, while the verifier itself is sent
  // only in the token exchange.
  const std::string challenge = pkce_s256_challenge(*verifier);
  auto url = build_authorization_url(endpoints.authorization_url, (*oauth_client)->client_id, redirect_uri, *state,
                                     challenge);
  if (!url) return fail(std::move(url.error()));
  if (auto opened = open_in_browser(*url, "Could not open Google authorization in the system browser"); !opened)
    return fail(std::move(opened.error()));

  // The job owns the listener from here and closes it on every path.
  const int listener_fd = listener->socket.release();
  // The expected state is copied into the job, so the callback check does not depend on this
  // frame's variables.
  auto code = run_blocking([listener_fd, expected = *state, &clock] {
    return await_authorization_callback(Socket(listener_fd), expected, clock, listener_time_limit());
  });
  if (!code) return fail("YouTube authorization callback task failed");
  if (!*code) return fail(std::move(code->error()));

  // The client is created only after the callback arrives.
  auto client = net::HttpClient::create(net::ClientOptions{.total_timeout = kRequestTimeout});
  if (!client) return fail("Could not initialize secure Google communication");
  // Every failure below is already the whole sentence for the page.
  auto tokens = exchange_code(*client, endpoints, **oauth_client, **code, *verifier, redirect_uri);
  if (!tokens) return fail(std::move(tokens.error()));
  auto channel = look_up_channel(*client, endpoints, tokens->access_token);
  if (!channel) return fail(std::move(channel.error()));

  // The expiry is computed from the clock at this point and the token's expires_in.
  TokenRecord record{
      .access_token = std::move(tokens->access_token),
      .refresh_token = std::move(tokens->refresh_token),
      .expires_at = token_expiry(clock, tokens->expires_in),
      .channel_id = channel->id,
      .channel_title = channel->snippet.title,
  };
  // The record is moved into the job, and its outer and inner failures are handled as for the
  // client read.
  auto stored = run_blocking([&vault, record = std::move(record)] { return store_youtube_tokens(vault, record); });
  if (!stored) return fail("Could not store YouTube authorization");
  if (!*stored) return fail(std::move(stored->error()));
  // Returns the id and title taken from the channel lookup.
  return bridge::YouTubeChannelIdentity{std::move(channel->id), std::move(channel->snippet.title)};
}

}  // namespace qv::youtube
