#pragma once
// The one-shot loopback listener of an authorisation: waits for the browser's redirect on
// 127.0.0.1, serves exactly the first connection, answers it with a small page and gives back the
// authorisation code. Runs as one blocking job.
#include <string>
#include <string_view>

#include "apps/desktop/core/clock.h"
#include "apps/desktop/core/error.h"

namespace qv::youtube {

// A socket descriptor with one owner; closed when the owner goes.
class Socket {
 public:
  Socket() = default;
  explicit Socket(int fd) : fd_(fd) {}
  Socket(Socket&& other) noexcept : fd_(other.release()) {}
  Socket& operator=(Socket&& other) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket();
  int fd() const { return fd_; }
  int release();

 private:
  int fd_ = -1;
};

// The waiting limit: 300 s (in test builds divided by QUORVANE_TEST_TIME_SCALE).
Duration listener_time_limit();

// Serves the first connection of `listener` (bound, listening) and closes it in every case.
// `clock` paces the accept tries (every 100 ms) and measures `limit`, which ends the whole job:
// a connection that sends slowly is dropped when it runs out, with the time-out failure.
Result<std::string> await_authorization_callback(Socket listener, std::string_view expected_state, Clock& clock,
                                                 Duration limit);
// The code of a callback target ("/oauth/callback?..."), or the failure that rejects it.
Result<std::string> parse_authorization_callback(std::string_view target, std::string_view expected_state);
// The whole HTTP reply of the success or the rejection page.
std::string callback_page(bool received);
// Writes callback_page in one piece (short writes continued); a failed write is ignored.
void write_callback_page(int fd, bool received);

}  // namespace qv::youtube
