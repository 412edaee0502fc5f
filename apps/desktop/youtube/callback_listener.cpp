/*
 * Waits on a listening socket for the browser's redirect and serves only the first connection it
 * accepts. The listener is made non-blocking and accept is retried every 100 ms until one
 * deadline, and that same deadline also bounds the reads on the accepted connection. A connection
 * must come from an IPv4 127.x.x.x address. It is read until the blank line that ends the request
 * head, and its request line must be a GET of the callback target. Rejections and the final
 * verdict answer the browser with the success or rejection page; time-outs and read failures
 * return without writing a page.
 */
#include "apps/desktop/youtube/callback_listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <vector>

#include "apps/desktop/core/text.h"
#include "apps/desktop/youtube/url.h"

namespace qv::youtube {
namespace {

using namespace std::chrono_literals;

// The default job limit; listener_time_limit divides it in test-hook builds.
constexpr Duration kWaitLimit = 300s;
constexpr Duration kAcceptPause = 100ms;
constexpr int kReadTimeoutSeconds = 10;
constexpr size_t kReadSize = 2048;
// Checked only after a chunk is appended, so up to kHeadLimit + kReadSize bytes can be buffered
// before the request is rejected.
constexpr size_t kHeadLimit = 16384;
constexpr std::string_view kTargetPrefix = "/oauth/callback?";
constexpr std::string_view kTimedOut = "YouTube authorization timed out; no token was saved";

// Splits on Unicode white space, decoding UTF-8 as it goes, and drops empty pieces: "GET  /x
// HTTP/1.1" gives three pieces. The loop depends on decode_utf8_at advancing pos.
std::vector<std::string_view> split_at_white_space(std::string_view text) {
  std::vector<std::string_view> pieces;
  size_t pos = 0, start = 0;
  bool in_piece = false;
  while (pos < text.size()) {
    const size_t at = pos;
    const char32_t c = decode_utf8_at(text, pos);
    if (is_unicode_white_space(c)) {
      if (in_piece) pieces.push_back(text.substr(start, at - start));
      in_piece = false;
    } else if (!in_piece) {
      in_piece = true;
      start = at;
    }
  }
  if (in_piece) pieces.push_back(text.substr(start));
  return pieces;
}

// Sends the 400 page first, so the browser shows the rejection before the failure is returned.
Result<std::string> reject(int fd, std::string text) {
  write_callback_page(fd, false);
  return fail(std::move(text));
}

// The read time-out of the next read: what is left of the job's time, at most 10 s.
struct ReadLimit {
  bool set = false;       // false: the time-out could not be set
  bool time_up = false;   // the job's time is over: nothing more is read
  bool to_deadline = false;  // the read waits until the job's deadline
};
// With 25 s left the time-out is 10 s and to_deadline is false. With 3.2 s left it is 3 s 200000
// µs and to_deadline is true, so a time-out then means the job is over. The 1 µs floor matters
// because a zero SO_RCVTIMEO means no time-out at all.
ReadLimit limit_next_read(int fd, Clock& clock, MonoTime deadline) {
  const Duration left = deadline - clock.monotonic();
  if (left <= Duration::zero()) return {.set = true, .time_up = true};
  const Duration per_read = std::chrono::seconds(kReadTimeoutSeconds);
  const auto wait = std::max<std::chrono::microseconds>(
      std::chrono::ceil<std::chrono::microseconds>(std::min(left, per_read)), std::chrono::microseconds(1));
  timeval timeout{.tv_sec = static_cast<time_t>(wait.count() / 1'000'000),
                  .tv_usec = static_cast<suseconds_t>(wait.count() % 1'000'000)};
  return {.set = ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) == 0, .to_deadline = left <= per_read};
}

// Steps after a connection was accepted; the caller closes both sockets. The connection gets what
// is left of the job's time, however slowly it sends.
Result<std::string> serve_connection(int fd, const sockaddr_storage& peer, std::string_view expected_state,
                                     Clock& clock, MonoTime deadline) {
  const bool loopback = peer.ss_family == AF_INET &&
                        (ntohl(reinterpret_cast<const sockaddr_in&>(peer).sin_addr.s_addr) >> 24) == 127;
  if (!loopback) return reject(fd, "Rejected a non-local authorization response");

  // Blocking mode makes recv wait up to SO_RCVTIMEO instead of returning EAGAIN at once. The first
  // limit is set before any read.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0 || !limit_next_read(fd, clock, deadline).set)
    return fail("Could not secure the authorization callback");

  std::string head;
  char chunk[kReadSize];
  while (true) {
    const ReadLimit limit = limit_next_read(fd, clock, deadline);
    if (!limit.set) return fail("Could not secure the authorization callback");
    if (limit.time_up) return fail(std::string(kTimedOut));
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      // A time-out on a read capped at the full 10 s, while more job time remains, falls through
      // to the read failure instead.
      if ((errno == EAGAIN || errno == EWOULDBLOCK) && limit.to_deadline) return fail(std::string(kTimedOut));
      return fail("Could not read the authorization callback");
    }
    if (n == 0) break;  // the browser closed its side: go on with what arrived
    head.append(chunk, static_cast<size_t>(n));
    // Reading stops at the end of the head; any request body is never read.
    if (head.find("\r\n\r\n") != std::string::npos) break;
    if (head.size() > kHeadLimit) return reject(fd, "Authorization callback was too large");
  }

  // Only the first line is used; when the head has no newline, the whole text is taken as that
  // line.
  const std::string text = utf8_lossy(head);
  std::string_view line = text;
  if (const size_t lf = line.find('\n'); lf != std::string_view::npos) {
    line = line.substr(0, lf);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  }
  const auto pieces = split_at_white_space(line);
  if (pieces.size() < 2 || pieces[0] != "GET" || !pieces[1].starts_with(kTargetPrefix))
    return reject(fd, "Rejected an invalid authorization callback");

  // The page's status follows whether a code was accepted.
  auto code = parse_authorization_callback(pieces[1], expected_state);
  write_callback_page(fd, code.has_value());
  return code;
}

}  // namespace

// Closes the descriptor it owns before taking the other one; a self-move changes nothing.
Socket& Socket::operator=(Socket&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

Socket::~Socket() {
  if (fd_ >= 0) ::close(fd_);
}

// Gives up ownership, so the destructor no longer closes this descriptor.
int Socket::release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

// A test scale of 10 gives 30 s. A value that does not parse, or one below 1, is ignored.
Duration listener_time_limit() {
#ifdef QUORVANE_TEST_HOOKS
  if (const char* s = std::getenv("QUORVANE_TEST_TIME_SCALE"); s != nullptr) {
    char* end = nullptr;
    const double scale = std::strtod(s, &end);
    if (end != s && scale >= 1.0)
      return std::chrono::duration_cast<Duration>(std::chrono::duration<double, std::nano>(kWaitLimit.count() / scale));
  }
#endif
  return kWaitLimit;
}

// The listener is taken by value and the accepted connection is held in a Socket, so both are
// closed on every return. The injected clock does all waiting and time checks.
Result<std::string> await_authorization_callback(Socket listener, std::string_view expected_state, Clock& clock,
                                                 Duration limit) {
  const int flags = ::fcntl(listener.fd(), F_GETFL);
  if (flags < 0 || ::fcntl(listener.fd(), F_SETFL, flags | O_NONBLOCK) != 0)
    return fail("Could not prepare the local authorization listener");
  const MonoTime deadline = clock.monotonic() + limit;
  while (true) {
    sockaddr_storage peer{};
    socklen_t peer_len = sizeof peer;
    const int fd = ::accept4(listener.fd(), reinterpret_cast<sockaddr*>(&peer), &peer_len, SOCK_CLOEXEC);
    if (fd >= 0) {
      Socket connection(fd);
      return serve_connection(connection.fd(), peer, expected_state, clock, deadline);
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return fail("YouTube authorization did not return to Quorvane");
    // The deadline is checked only after a failed accept, so a connection already waiting is still
    // served once time is up.
    if (clock.monotonic() >= deadline) return fail(std::string(kTimedOut));
    clock.sleep_for(kAcceptPause);
  }
}

// A loopback origin is put in front so that parse_url gets an absolute URL. The last value of each
// name wins. State is checked before error, so a denial carrying the wrong state reports a
// mismatch. A code made only of white space is rejected.
Result<std::string> parse_authorization_callback(std::string_view target, std::string_view expected_state) {
  auto url = parse_url("http://127.0.0.1" + std::string(target));
  if (!url) return fail("Google returned an invalid authorization response");
  std::optional<std::string> code, state, error;
  for (auto& [name, value] : parse_form(url->query.value_or(""))) {
    if (name == "code") code = std::move(value);
    else if (name == "state") state = std::move(value);
    else if (name == "error") error = std::move(value);
  }
  if (!state || *state != expected_state) return fail("YouTube authorization state did not match; no token was saved");
  if (error) return fail("Google authorization was canceled or denied; no token was saved");
  if (!code || trim_unicode(*code).empty()) return fail("Google did not return an authorization code");
  return std::move(*code);
}

// Content-Length counts the page's bytes; "Connection: close" matches the connection being closed
// after this one reply.
std::string callback_page(bool received) {
  const std::string_view status = received ? "200 OK" : "400 Bad Request";
  const std::string_view title = received ? "YouTube connected" : "Authorization rejected";
  const std::string_view message =
      received ? "Authorization received. Return to Quorvane Studio." : "Return to Quorvane Studio and try again.";
  std::string page = "<!doctype html><meta charset=utf-8><title>";
  page += title;
  page +=
      "</title><style>body{font:18px system-ui;background:#12130f;color:#fff;padding:4rem}main{max-width:42rem;"
      "margin:auto}h1{color:#c9ff36}</style><main><h1>";
  page += title;
  page += "</h1><p>";
  page += message;
  page += "</p></main>";
  std::string reply = "HTTP/1.1 ";
  reply += status;
  reply += "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " + std::to_string(page.size()) +
           "\r\nConnection: close\r\nCache-Control: no-store\r\n\r\n";
  reply += page;
  return reply;
}

// Resumes after short writes and after EINTR; any other error or a zero write stops without a
// report.
void write_callback_page(int fd, bool received) {
  const std::string reply = callback_page(received);
  size_t sent = 0;
  while (sent < reply.size()) {
    // MSG_NOSIGNAL: a browser that already went away must not end the process with SIGPIPE.
    const ssize_t n = ::send(fd, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    sent += static_cast<size_t>(n);
  }
}

}  // namespace qv::youtube
