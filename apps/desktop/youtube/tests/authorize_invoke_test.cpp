// authorize_youtube, check_youtube_authorization, disconnect_youtube and open_youtube_setup_page
// through qv-invoke, against the fake Google; the test plays the browser.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <regex>

#include "apps/desktop/core/crypto.h"
#include "apps/desktop/youtube/callback_listener.h"
#include "apps/desktop/youtube/oauth_values.h"
#include "apps/desktop/youtube/tests/invoke_fixture.h"
#include "apps/desktop/youtube/url.h"

namespace qv::youtube::testing {
namespace {

using namespace std::chrono_literals;

// A complete saved record planted before each flow. Every refusal case later checks that the vault
// still holds exactly this text, so a failed sign-in must never overwrite it.
const std::string kEarlier =
    R"({"access_token":"ya29.earlier","refresh_token":"1//earlier","expires_at":1800000000,)"
    R"("channel_id":"UCearlier","channel_title":"Earlier channel"})";

// Capture group 1 is the listener's port, group 2 is the 96-hex-digit state, and group 3 is the
// 43-character code challenge. 43 unpadded base64url characters encode a 32-byte SHA-256 digest.
const std::string kUrlPattern =
    "https://accounts\\.google\\.com/o/oauth2/v2/auth\\?client_id=1234567890-fake\\.apps\\.googleusercontent\\.com"
    "&redirect_uri=http%3A%2F%2F127\\.0\\.0\\.1%3A([0-9]+)%2Foauth%2Fcallback&response_type=code"
    "&scope=https%3A%2F%2Fwww\\.googleapis\\.com%2Fauth%2Fyoutube\\.upload\\+"
    "https%3A%2F%2Fwww\\.googleapis\\.com%2Fauth%2Fyoutube\\.readonly"
    "&access_type=offline&prompt=consent&include_granted_scopes=true&state=([0-9a-f]{96})"
    "&code_challenge=([A-Za-z0-9_-]{43})&code_challenge_method=S256";

// Filters the server's recorded requests by exact method and path, keeping their order. The token
// and channel checks use it to count how many exchanges reached the server.
std::vector<testkit::RecordedRequest> requests_to(const testkit::FakeProviderServer& server, const std::string& method,
                                                  const std::string& path) {
  std::vector<testkit::RecordedRequest> out;
  for (auto& r : server.requests())
    if (r.method == method && r.path == path) out.push_back(r);
  return out;
}

// Drives the status and disconnect commands through qv-invoke with no browser involved. The status
// report changes as the client and the token record are added and removed.
TEST_F(YouTubeInvokeTest, StatusAndDisconnect) {
  EXPECT_EQ(invoke("check_youtube_authorization"),
            R"(RESOLVE {"clientConfigured":false,"authorized":false,"channelId":null,"channelTitle":null})");
  store_client();
  EXPECT_EQ(invoke("check_youtube_authorization"),
            R"(RESOLVE {"clientConfigured":true,"authorized":false,"channelId":null,"channelTitle":null})");
  // No token entry exists yet, so the delete fails instead of quietly resolving.
  EXPECT_EQ(invoke("disconnect_youtube"), "REJECT Could not remove YouTube authorization from the credential vault");

  plant_tokens(kEarlier);
  EXPECT_EQ(invoke("check_youtube_authorization"),
            R"(RESOLVE {"clientConfigured":true,"authorized":true,"channelId":"UCearlier","channelTitle":"Earlier channel"})");
  EXPECT_EQ(invoke("disconnect_youtube"), "RESOLVE null");
  EXPECT_EQ(invoke("check_youtube_authorization"),
            R"(RESOLVE {"clientConfigured":true,"authorized":false,"channelId":null,"channelTitle":null})");
  // An unparsable record still resolves, reported as not authorized, because the status job never
  // fails.
  plant_tokens("not json");
  EXPECT_EQ(invoke("check_youtube_authorization"),
            R"(RESOLVE {"clientConfigured":true,"authorized":false,"channelId":null,"channelTitle":null})");
  // Neither status nor disconnect may reach the network.
  EXPECT_TRUE(server_->requests().empty());
}

TEST_F(YouTubeInvokeTest, AuthorizesEndToEnd) {
  store_client();
  plant_tokens(kEarlier);
  // Leading and trailing spaces, a quote and a backslash in the channel title check that the title
  // survives JSON escaping both in the reply and in the vault unchanged.
  const std::string title = " Studio \"Q\" \\ Ch ";
  google_->configure([&](testkit::FakeGoogleSettings& s) { s.channel_title = title; });
  const int64_t before = now_seconds();
  auto running = start("authorize_youtube");
  const auto urls = opened(1);
  ASSERT_EQ(urls.size(), 1u);
  std::smatch m;
  ASSERT_TRUE(std::regex_match(urls[0], m, std::regex(kUrlPattern))) << urls[0];
  // The port and state from the opened address are reused below. They check the redirect, the
  // token form and the listener connection.
  const std::string port = m[1], state = m[2], challenge = m[3];

  const std::string location = consent(urls[0]);
  ASSERT_TRUE(location.starts_with("http://127.0.0.1:" + port + "/oauth/callback?state=" + state + "&code="))
      << location;
  // The test plays the browser by sending the redirect's path to the listener. The listener must
  // answer with the success page before the command resolves.
  EXPECT_EQ(send_to_listener(port_of(location), callback_request(location)), callback_page(true));
  EXPECT_EQ(running->finish(),
            R"(RESOLVE {"channelId":"UCfakeChannel000000000001","channelTitle":" Studio \"Q\" \\ Ch "})");
  const int64_t after = now_seconds();

  const auto tokens = requests_to(*server_, "POST", "/token");
  ASSERT_EQ(tokens.size(), 1u);
  const FormPairs form = parse_form(tokens[0].body);
  // The token exchange must send exactly these six form fields in this order.
  ASSERT_EQ(form.size(), 6u);
  const std::vector<std::string> names = {"client_id", "client_secret", "code", "code_verifier", "redirect_uri",
                                          "grant_type"};
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(form[i].first, names[i]);
  EXPECT_EQ(form[0].second, kClientId);
  EXPECT_EQ(form[1].second, kClientSecret);
  EXPECT_EQ(form[2].second, "4/0AfakeAuthorizationCode");
  // The verifier sent to the token endpoint must hash to the challenge the browser address
  // carried. This ties the exchange to that sign-in.
  EXPECT_EQ(pkce_s256_challenge(form[3].second), challenge);
  EXPECT_EQ(form[4].second, "http://127.0.0.1:" + port + "/oauth/callback");
  EXPECT_EQ(form[5].second, "authorization_code");
  EXPECT_EQ(tokens[0].header("content-type"), "application/x-www-form-urlencoded");
  // Client credentials travel only in the form body and never in an authorization header.
  EXPECT_FALSE(tokens[0].header("authorization").has_value());

  const auto channels = requests_to(*server_, "GET", "/youtube/v3/channels");
  ASSERT_EQ(channels.size(), 1u);
  // The channel lookup uses the access token returned by the exchange as a bearer token.
  EXPECT_EQ(channels[0].query, "part=id%2Csnippet&mine=true");
  EXPECT_EQ(channels[0].header("authorization"), "Bearer ya29.fake-access-1");

  const auto saved = saved_tokens();
  ASSERT_TRUE(saved);
  std::smatch e;
  // The stored record is compact JSON in this field order. The title's quote and backslash are
  // stored escaped. Group 1 captures the expiry for the bounds check below.
  ASSERT_TRUE(std::regex_match(*saved, e,
                               std::regex(R"(\{"access_token":"ya29\.fake-access-1","refresh_token":"1//fake-refresh-1",)"
                                          R"("expires_at":([0-9]+),"channel_id":"UCfakeChannel000000000001",)"
                                          R"("channel_title":" Studio \\"Q\\" \\\\ Ch "\})")))
      << *saved;
  const int64_t expires_at = std::stoll(e[1]);
  // The expiry is wall-clock seconds at the exchange plus the returned lifetime. The bounds allow
  // for any moment between the start and end of the command, plus 3599 seconds.
  EXPECT_GE(expires_at, before + 3599);
  EXPECT_LE(expires_at, after + 3599);
  EXPECT_EQ(invoke("check_youtube_authorization"),
            R"(RESOLVE {"clientConfigured":true,"authorized":true,"channelId":"UCfakeChannel000000000001","channelTitle":" Studio \"Q\" \\ Ch "})");

  // A short lifetime counts as 60 seconds.
  google_->configure([](testkit::FakeGoogleSettings& s) { s.expires_in = 30; });
  // A second sign-in with a 30-second lifetime must still save an expiry at least 60 seconds
  // ahead. This shows the lifetime is raised to a 60-second minimum.
  const int64_t again_before = now_seconds();
  auto again = start("authorize_youtube");
  // The opener appends one line per launch, so the second sign-in's address is the second line.
  const auto more = opened(2);
  ASSERT_EQ(more.size(), 2u);
  const std::string second = consent(more[1]);
  send_to_listener(port_of(second), callback_request(second));
  EXPECT_TRUE(again->finish().starts_with("RESOLVE "));
  const std::string resaved = saved_tokens().value_or("");
  const size_t at = resaved.find("\"expires_at\":");
  ASSERT_NE(at, std::string::npos);
  // The quoted key plus its colon is 13 characters, so the number starts at at + 13. std::stoll
  // stops at the following comma.
  const int64_t short_expiry = std::stoll(resaved.substr(at + 13));
  EXPECT_GE(short_expiry, again_before + 60);
  EXPECT_LE(short_expiry, now_seconds() + 60);
}

// The non-loopback IPv4 address of this machine, if it has one.
std::optional<in_addr> outside_address() {
  // getifaddrs allocates the list, and the freeifaddrs call below releases it on every path after
  // success.
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return std::nullopt;
  std::optional<in_addr> found;
  for (ifaddrs* i = list; i != nullptr && !found; i = i->ifa_next) {
    if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET) continue;
    const in_addr a = reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr;
    if ((ntohl(a.s_addr) >> 24) != 127) found = a;
  }
  ::freeifaddrs(list);
  return found;
}

// Connects to the listener from `source` and reads the reply.
std::string send_from(in_addr source, uint16_t port, const std::string& request) {
  // Binding the client socket to `source` before connecting makes the listener see that address as
  // the peer, not 127.0.0.1.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr = source;
  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  remote.sin_port = htons(port);
  std::string reply;
  // The request is sent once, then the reply is read until the listener closes the connection.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
      ::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) == 0) {
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    char buf[4096];
    ssize_t n;
    while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) reply.append(buf, static_cast<size_t>(n));
  } else {
    // A fixed marker that the test compares against, so it can tell a failed connection from any
    // page.
    reply = "could not connect from the outside address";
  }
  ::close(fd);
  return reply;
}

// Whether a connection from `source` reaches a listener of our own on 127.0.0.1: some machines
// route or filter such connections away, and then a non-local browser cannot be played here.
bool outside_reaches_loopback(in_addr source) {
  // The listener binds to port 0, so the kernel picks a free port. getsockname then writes that
  // port back into `a`, which the probe connects to.
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  bool reached = false;
  // Only if bind, listen and getsockname all succeed is a connection attempted. Otherwise the
  // probe reports false and the test is skipped.
  if (::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(listener, 1) == 0 &&
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr = source;
    // Success of both bind and connect is the whole answer. No data is exchanged.
    reached = ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
              ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
  }
  ::close(listener);
  return reached;
}

// A callback that arrives from a non-loopback source address must get the rejection page. It must
// end the sign-in without a token exchange and keep the earlier record.
TEST_F(YouTubeInvokeTest, RejectsABrowserOnAnotherAddress) {
  const auto outside = outside_address();
  if (!outside) GTEST_SKIP() << "this machine has no non-loopback IPv4 address to connect from";
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &*outside, text, sizeof text);
  // Skips instead of failing where the routing of this machine gives no way to play a non-local
  // browser.
  if (!outside_reaches_loopback(*outside))
    GTEST_SKIP() << "connections from " << text << " do not reach 127.0.0.1 on this machine";
  store_client();
  plant_tokens(kEarlier);
  auto running = start("authorize_youtube");
  const auto urls = opened(1);
  ASSERT_EQ(urls.size(), 1u);
  const std::string location = consent(urls[0]);
  const uint16_t port = port_of(location);
  // Sends the genuine callback from the outside address, so only the source address makes it
  // wrong.
  const std::string reply = send_from(*outside, port, callback_request(location));
  // Should the connection fail after all, a local request ends the wait instead of its 300 s limit.
  if (reply == "could not connect from the outside address") send_to_listener(port, "GET / HTTP/1.1\r\n\r\n");
  EXPECT_EQ(reply, callback_page(false)) << "from " << text;
  // The sign-in ends with its own refusal text, not a time-out.
  EXPECT_EQ(running->finish(), "REJECT Rejected a non-local authorization response");
  EXPECT_EQ(saved_tokens(), kEarlier);
  EXPECT_TRUE(requests_to(*server_, "POST", "/token").empty());
}

TEST_F(YouTubeInvokeTest, RefusalsKeepTheEarlierAuthorization) {
  enum class Browser { follow, wrong_state, favicon, none };
  struct Case {
    const char* name;
    std::function<void(testkit::FakeGoogleSettings&)> change;
    Browser browser;
    std::string want;
    bool page_rejected = false;
  };
  // About 2 MiB of padding: 2 << 20 is 2,097,152 bytes. With it the channels answer is refused as
  // invalid while its JSON stays well formed.
  const std::string big = R"({"items":[],"pad":")" + std::string(2 << 20, 'x') + "\"}";
  // Cases marked page_rejected fail at the callback, so the browser sees the rejection page and no
  // token request is made. The other cases accept the callback, show the success page, and fail at
  // the exchange, at the channel lookup, or by time-out.
  const std::vector<Case> cases = {
      {"denied", [](auto& s) { s.consent_error = "access_denied"; }, Browser::follow,
       "Google authorization was canceled or denied; no token was saved", true},
      {"wrong state", {}, Browser::wrong_state, "YouTube authorization state did not match; no token was saved", true},
      {"favicon", {}, Browser::favicon, "Rejected an invalid authorization callback", true},
      {"no refresh token", [](auto& s) { s.refresh_token.reset(); }, Browser::follow,
       "Google did not return offline access; remove Quorvane from Google account access and authorize again"},
      {"token 400", [](auto& s) { s.token_status = 400; }, Browser::follow,
       "Google rejected the YouTube authorization exchange"},
      {"no channel", [](auto& s) { s.channels_body = R"({"items":[]})"; }, Browser::follow,
       "The authorized Google account has no YouTube channel"},
      {"huge channels answer", [&](auto& s) { s.channels_body = big; }, Browser::follow,
       "Google returned an invalid channel response"},
      {"blank channel title", [](auto& s) { s.channel_title = "   "; }, Browser::follow,
       "Google returned an incomplete YouTube channel identity"},
      {"no browser", {}, Browser::none, "YouTube authorization timed out; no token was saved"},
  };
  store_client();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    plant_tokens(kEarlier);
    google_->configure([&](testkit::FakeGoogleSettings& s) {
      // Each case starts from default settings, so one case's change does not leak into the next.
      s = testkit::FakeGoogleSettings{};
      if (c.change) c.change(s);
    });
    server_->clear_requests();
    // With the 300-second limit divided by 300, the no-browser case times out after about one
    // second.
    if (c.browser == Browser::none) ::setenv("QUORVANE_TEST_TIME_SCALE", "300", 1);
    // All cases share one opened.txt, so each waits for one line more than it has seen so far.
    const size_t seen = opened().size();
    auto running = start("authorize_youtube");
    const auto urls = opened(seen + 1);
    ASSERT_EQ(urls.size(), seen + 1);
    if (c.browser != Browser::none) {
      const std::string location = consent(urls.back());
      const uint16_t port = port_of(location);
      // "&state=" is 7 characters, and the state that follows is 96 hex digits.
      const std::string state = urls.back().substr(urls.back().find("&state=") + 7, 96);
      std::string reply;
      switch (c.browser) {
        case Browser::follow: reply = send_to_listener(port, callback_request(location)); break;
        case Browser::wrong_state:
          reply = send_to_listener(port, "GET /oauth/callback?state=wrong&error=access_denied HTTP/1.1\r\n\r\n");
          break;
        case Browser::favicon: reply = send_to_listener(port, "GET /favicon.ico HTTP/1.1\r\n\r\n"); break;
        case Browser::none: break;
      }
      // For page_rejected cases callback_page(false) is expected, and for the rest the success
      // page.
      EXPECT_EQ(reply, callback_page(!c.page_rejected));
      // Guards the wrong_state case: the literal "wrong" must really differ from the issued state.
      if (c.browser == Browser::wrong_state) EXPECT_NE(state, "wrong");
    }
    EXPECT_EQ(running->finish(), "REJECT " + c.want);
    ::unsetenv("QUORVANE_TEST_TIME_SCALE");
    EXPECT_EQ(saved_tokens(), kEarlier);
    // A refusal at the callback must stop before any token exchange.
    if (c.page_rejected) EXPECT_TRUE(requests_to(*server_, "POST", "/token").empty());
  }
}

// A local client that sends one byte every 5 s keeps every read short; the sign-in still ends at
// its (scaled) limit with the time-out text, and the client is dropped.
TEST_F(YouTubeInvokeTest, ASlowLocalClientCannotHoldTheSignInOpen) {
  store_client();
  plant_tokens(kEarlier);
  ::setenv("QUORVANE_TEST_TIME_SCALE", "50", 1);  // a limit of 6 s
  // With the scale set just above, the 300-second limit becomes 300 / 50 = 6 seconds.
  auto running = start("authorize_youtube");
  const auto urls = opened(1);
  ASSERT_EQ(urls.size(), 1u);
  const std::string location = consent(urls[0]);
  const std::string request = callback_request(location);
  const int fd = connect_to_listener(port_of(location));
  ASSERT_GE(fd, 0);
  const auto started = std::chrono::steady_clock::now();
  // The client gives up after 120 s (an hour's worth of the limit); being dropped long before that
  // is what counts.
  bool dropped = false;
  // Each round sends one byte of the callback, then waits up to 5 s for the listener to close. 24
  // rounds give the 120 s give-up point. A 6 s limit should drop the client within the first two
  // rounds.
  for (size_t i = 0; i < 24 && !dropped; ++i) {
    ::send(fd, request.data() + i, 1, MSG_NOSIGNAL);
    pollfd p{.fd = fd, .events = POLLIN | POLLRDHUP, .revents = 0};
    char byte;
    // poll reports the peer's close or reset as readable. The non-blocking recv then returns 0 or
    // an error, which counts as dropped, while any byte read would not.
    dropped = ::poll(&p, 1, 5000) == 1 && ::recv(fd, &byte, 1, MSG_DONTWAIT) <= 0;
  }
  const auto waited = std::chrono::steady_clock::now() - started;
  ::close(fd);
  EXPECT_TRUE(dropped);
  // Well above the 6-second limit, but far below the 120 seconds a connection held open by every
  // byte would take.
  EXPECT_LT(waited, 60s) << "the limit is 6 s";
  EXPECT_EQ(running->finish(), "REJECT YouTube authorization timed out; no token was saved");
  ::unsetenv("QUORVANE_TEST_TIME_SCALE");
  EXPECT_EQ(saved_tokens(), kEarlier);
  EXPECT_TRUE(requests_to(*server_, "POST", "/token").empty());
}

TEST_F(YouTubeInvokeTest, RefusesBeforeTheBrowserWithoutClientOrOpener) {
  // Without a stored client id, the command fails before any address is opened.
  plant_tokens(kEarlier);
  EXPECT_EQ(invoke("authorize_youtube"),
            "REJECT YouTube OAuth client id is not available in the credential vault");
  EXPECT_TRUE(opened().empty());
  store_client();
  plant_tokens(kEarlier);
  ::setenv("QUORVANE_TEST_URL_OPENER", (dir_ / "no-such-opener").c_str(), 1);
  EXPECT_EQ(invoke("authorize_youtube"), "REJECT Could not open Google authorization in the system browser");
  EXPECT_EQ(invoke("open_youtube_setup_page", R"({"page":"guide"})"), "REJECT Could not open the system browser");
  EXPECT_EQ(saved_tokens(), kEarlier);
  // No request reaches the server because every refusal here happens before the browser step.
  EXPECT_TRUE(server_->requests().empty());
}

TEST_F(YouTubeInvokeTest, ABrowserThatResetsStillGetsAnAnswer) {
  store_client();
  auto running = start("authorize_youtube");
  const auto urls = opened(1);
  ASSERT_EQ(urls.size(), 1u);
  const std::string location = consent(urls[0]);
  const int fd = connect_to_listener(port_of(location));
  ASSERT_GE(fd, 0);
  const std::string request = callback_request(location);
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  // A linger time of zero makes close send a reset instead of an orderly shutdown.
  linger reset{.l_onoff = 1, .l_linger = 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  ::close(fd);  // a reset, before the page is written
  // Whether the request was read before the reset is the kernel's business; either way the call
  // answers, and writing the page into a reset connection does not end the process.
  const std::string answer = running->finish();
  // Either outcome is accepted, because the test only requires that the command answers at all.
  EXPECT_TRUE(answer.starts_with("RESOLVE {\"channelId\":") ||
              answer == "REJECT Could not read the authorization callback")
      << answer;
}

TEST_F(YouTubeInvokeTest, OpensTheSetupPages) {
  for (const char* page : {"enable-api", "create-client", "guide"})
    EXPECT_EQ(invoke("open_youtube_setup_page", std::string(R"({"page":")") + page + "\"}"), "RESOLVE null");
  EXPECT_EQ(opened(3), (std::vector<std::string>{
                           "https://console.cloud.google.com/apis/library/youtube.googleapis.com",
                           "https://console.cloud.google.com/apis/credentials",
                           "https://developers.google.com/youtube/v3/guides/auth/installed-apps"}));
  // Page names are matched exactly, so a capitalised name and an empty one are both unknown.
  EXPECT_EQ(invoke("open_youtube_setup_page", R"({"page":"Guide"})"), "REJECT Unknown YouTube setup page");
  EXPECT_EQ(invoke("open_youtube_setup_page", R"({"page":""})"), "REJECT Unknown YouTube setup page");
  // The refused names launched nothing, so the opener log still holds only the three earlier
  // lines.
  EXPECT_EQ(opened().size(), 3u);
}

}  // namespace
}  // namespace qv::youtube::testing
