/*
 * Tests the callback listener directly, without the qv-invoke process. A real loopback socket pair
 * stands in for the browser, and FakeClock controls the waiting. serve() connects the browser
 * before the wait starts, feeds request pieces from a second thread, runs
 * await_authorization_callback, and then collects what the browser received. The cases check the
 * parsed code or failure text and the page written back. Separate tests cover the wait's sleep
 * pattern, the whole-job deadline against a slow sender, the exact success page, and
 * parse_authorization_callback alone.
 */
#include "apps/desktop/youtube/callback_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace qv::youtube {
namespace {

using namespace std::chrono_literals;

// Every test expects this 96-character state, the same length as the state the sign-in issues.
const std::string kState(96, 'a');

// A listener on 127.0.0.1 and its port.
std::pair<Socket, uint16_t> listen_on_loopback() {
  // The listener is bound to port 0, and getsockname below reads back the port the kernel chose.
  Socket s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::bind(s.fd(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  EXPECT_EQ(::listen(s.fd(), 8), 0);
  socklen_t len = sizeof a;
  ::getsockname(s.fd(), reinterpret_cast<sockaddr*>(&a), &len);
  return {std::move(s), ntohs(a.sin_port)};
}

Socket connect_to(uint16_t port) {
  Socket s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  EXPECT_EQ(::connect(s.fd(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  return s;
}

// Reads until the listener closes or an error occurs. An empty result means no page was written.
std::string read_all(int fd) {
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) out.append(buf, static_cast<size_t>(n));
  return out;
}

struct Outcome {
  Result<std::string> result;
  std::string reply;  // what the browser received
};

// The browser connects first (so the fake clock's instant pauses cannot outrun it), then sends
// `pieces` one after another and, with `close_after`, shuts its sending side.
Outcome serve(std::vector<std::string> pieces, bool close_after = false) {
  auto [listener, port] = listen_on_loopback();
  Socket browser = connect_to(port);
  // pieces is copied into the thread, so the sender does not depend on the caller's vector. The 20
  // ms gaps make each piece likely to arrive as a separate read.
  std::thread sender([&browser, pieces, close_after] {
    for (const auto& p : pieces) {
      ::send(browser.fd(), p.data(), p.size(), MSG_NOSIGNAL);
      std::this_thread::sleep_for(20ms);
    }
    if (close_after) ::shutdown(browser.fd(), SHUT_WR);
  });
  FakeClock clock;
  // The listener is moved into the wait, which owns it from here.
  Outcome out{await_authorization_callback(std::move(listener), kState, clock, 300s), {}};
  // The thread is joined before the browser is read, so every piece has been sent first.
  sender.join();
  out.reply = read_all(browser.fd());
  return out;
}

std::string get(const std::string& target) { return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"; }

TEST(CallbackListener, AnswersTheCallbackAndRejectsEverythingElse) {
  const std::string ok = "/oauth/callback?code=4%2F0Ab&state=" + kState;
  struct Case {
    std::vector<std::string> pieces;
    bool close_after;
    std::string want;  // the code, or the failure text
    bool received;
  };
  // The state's first two characters are percent-escaped. It must still match once decoded.
  const std::string escaped_state = "%61%61" + kState.substr(2);
  // Each case lists the pieces sent, whether the sending side is shut afterwards, the expected
  // code or failure text, and whether the success page is expected.
  const std::vector<Case> cases = {
      {{get(ok)}, false, "4/0Ab", true},
      {{"GET /oauth/callback?co", "de=x&state=" + kState + " HTTP/1.1\r\n", "Host: a\r\n\r\n"}, false, "x", true},
      {{"GET " + ok + " HTTP/1.1\r\n"}, true, "4/0Ab", true},  // no blank line, then closed
      {{get("/oauth/callback?code=a&code=b&state=" + kState)}, false, "b", true},
      {{get("/oauth/callback?code=+abc+&state=" + kState)}, false, " abc ", true},
      {{get("/oauth/callback?code=ok&state=" + escaped_state)}, false, "ok", true},
      {{get("/oauth/callback?code=+&state=" + kState)}, false, "Google did not return an authorization code", false},
      {{get("/oauth/callback?state=" + kState)}, false, "Google did not return an authorization code", false},
      {{get(ok + "&error=access_denied")}, false, "Google authorization was canceled or denied; no token was saved",
       false},
      {{get(ok + "&error=")}, false, "Google authorization was canceled or denied; no token was saved", false},
      {{get("/oauth/callback?code=x&error=access_denied&state=wrong")}, false,
       "YouTube authorization state did not match; no token was saved", false},
      {{get("/oauth/callback?")}, false, "YouTube authorization state did not match; no token was saved", false},
      {{get("/oauth/callback")}, false, "Rejected an invalid authorization callback", false},
      {{"get " + ok + " HTTP/1.1\r\n\r\n"}, false, "Rejected an invalid authorization callback", false},
      {{"POST " + ok + " HTTP/1.1\r\n\r\n"}, false, "Rejected an invalid authorization callback", false},
      {{get("/favicon.ico")}, false, "Rejected an invalid authorization callback", false},
      {{}, true, "Rejected an invalid authorization callback", false},
      {{std::string(16385, 'x')}, false, "Authorization callback was too large", false},
  };
  // The reply check ties each outcome to its page: a received code gets the success page, and any
  // failure gets the rejection page.
  for (const auto& c : cases) {
    Outcome out = serve(c.pieces, c.close_after);
    const std::string got = out.result ? *out.result : out.result.error().text();
    EXPECT_EQ(got, c.want) << (c.pieces.empty() ? "(nothing)" : c.pieces[0].substr(0, 80));
    EXPECT_EQ(out.result.has_value(), c.received) << got;
    EXPECT_EQ(out.reply, callback_page(c.received)) << got;
  }
}

TEST(CallbackListener, AHeadCompletedPastTheLimitIsRead) {
  const std::string head = get("/oauth/callback?code=c&state=" + kState);
  // The head grows past the size limit, but its terminator arrives in the same piece. The test
  // expects it to be read, not refused as too large.
  std::string big = head.substr(0, head.size() - 4) + "X-Pad: " + std::string(16380, 'p') + "\r\n\r\n";
  Outcome out = serve({big});
  ASSERT_TRUE(out.result) << out.result.error().text();
  EXPECT_EQ(*out.result, "c");
}

// Nobody connects, so the wait polls until the limit.
TEST(CallbackListener, TimesOutWithoutAPage) {
  auto [listener, port] = listen_on_loopback();
  FakeClock clock;
  auto result = await_authorization_callback(std::move(listener), kState, clock, 300s);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(), "YouTube authorization timed out; no token was saved");
  const auto sleeps = clock.sleeps();
  // The wait sleeps 100 ms at a time: 300 s / 100 ms = 3000 sleeps on the FakeClock.
  EXPECT_EQ(sleeps.size(), 3000u);
  for (auto d : sleeps) EXPECT_EQ(d, 100ms);
}

TEST(CallbackListener, ASlowBrowserIsDroppedAtTheJobsDeadline) {
  // One byte of a callback every 5 s of the job's clock: each read is quick, but the job's 300 s
  // end the whole sign-in, with the time-out text and no page.
  auto [listener, port] = listen_on_loopback();
  Socket browser = connect_to(port);
  FakeClock clock;
  // Each byte moves the job's clock 5 s ahead. By the 60th byte, 300 s have passed, before the
  // 70-byte loop or the head is complete.
  std::thread sender([&browser, &clock] {
    const std::string head = get("/oauth/callback?code=c&state=" + kState);
    for (size_t i = 0; i < 70; ++i) {
      clock.advance(5s);
      ::send(browser.fd(), head.data() + i, 1, MSG_NOSIGNAL);
      std::this_thread::sleep_for(5ms);
    }
    ::shutdown(browser.fd(), SHUT_WR);
  });
  auto result = await_authorization_callback(std::move(listener), kState, clock, 300s);
  sender.join();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(), "YouTube authorization timed out; no token was saved");
  // A browser dropped at the deadline is given no page at all.
  EXPECT_EQ(read_all(browser.fd()), "");
}

TEST(CallbackListener, SuccessPageIsExact) {
  const std::string page =
      "<!doctype html><meta charset=utf-8><title>YouTube connected</title><style>body{font:18px system-ui;"
      "background:#12130f;color:#fff;padding:4rem}main{max-width:42rem;margin:auto}h1{color:#c9ff36}</style>"
      "<main><h1>YouTube connected</h1><p>Authorization received. Return to Quorvane Studio.</p></main>";
  // Content-Length must equal the byte size of the page body exactly.
  EXPECT_EQ(callback_page(true), "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                                     std::to_string(page.size()) +
                                     "\r\nConnection: close\r\nCache-Control: no-store\r\n\r\n" + page);
  EXPECT_TRUE(callback_page(false).starts_with("HTTP/1.1 400 Bad Request\r\n"));
  EXPECT_NE(callback_page(false).find("<h1>Authorization rejected</h1><p>Return to Quorvane Studio and try again."),
            std::string::npos);
}

TEST(CallbackListener, ParsesTheTargetAlone) {
  // %20 decodes to a space, and the spaces around the code are kept.
  EXPECT_EQ(parse_authorization_callback("/oauth/callback?code=%20a%20&state=s", "s").value(), " a ");
  // Everything from '#' on is cut off, so the later state=t is never seen and the first state
  // matches.
  EXPECT_EQ(parse_authorization_callback("/oauth/callback?code=a&state=s#frag&state=t", "s").value(), "a");
  // Parameter names are case-sensitive, so "State" does not supply the state.
  EXPECT_EQ(parse_authorization_callback("/oauth/callback?code=a&State=s", "s").error().text(),
            "YouTube authorization state did not match; no token was saved");
}

}  // namespace
}  // namespace qv::youtube
