#pragma once
// The studio's HTTPS client, on libcurl. HTTPS only (requests and redirects), no redirects unless
// asked, per-client connect and total time-outs, bodies bounded by the caller's limit (a declared
// or actual length above it stops the read at limit + 1 bytes and is flagged, each caller words
// its own message), bodies streamed from and to files, header values with control characters
// refused before anything is sent. Trust: the system's public roots.
//
// Every address is read with libcurl's own URL parser before anything is sent, and what goes out
// is that parser's serialisation: an address with a user name or password, a backslash, or a text
// that the parser does not give back unchanged is refused, so the host a caller checked is the
// host that is reached (addresses that providers hand back included).
//
// A client is cheap to share: copies share one set of idle transfer handles, and one client may
// serve several requests from several threads at once (each takes a handle of its own). A handle
// keeps its parsed trust store and its open connections between requests, so a run of requests
// to one host pays for neither again; only GET and HEAD go over a connection an earlier request
// opened (a request the library resends on a reused connection that died is then harmless).
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "apps/desktop/core/error.h"

namespace qv::net {

struct ClientOptions {
  std::chrono::milliseconds connect_timeout{0};  // 0: the library's default
  std::chrono::milliseconds total_timeout{0};    // 0: none
  std::string user_agent;                        // empty: no User-Agent header
  bool follow_redirects = false;
  int max_redirects = 10;
};

struct Header {
  std::string name;
  std::string value;
  bool sensitive = false;  // never appears in any diagnostic text
};

// A request body streamed from a file: `length` bytes from `offset`.
struct FileBody {
  std::filesystem::path path;
  uint64_t offset = 0;
  uint64_t length = 0;
};

struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<Header> headers;
  std::optional<std::string> body;      // in memory
  std::optional<FileBody> file_body;    // or streamed from a file
  uint64_t max_body = UINT64_MAX;       // answer body limit in bytes
  // When set, the answer body is handed over in pieces instead of being kept in Response::body;
  // still bounded by max_body. An error from the sink ends the transfer with that error.
  std::function<Result<void>(std::string_view)> body_sink;
  // When set, called with the final answer's status once its head has arrived, before its body.
  // A transfer that fails after this call failed while the answer's body was being read: the
  // request was answered (a paid one may already be billed), so callers do not simply resend it.
  std::function<void(int status)> on_final_head;
  std::optional<std::chrono::milliseconds> total_timeout;  // overrides the client's
  // Hosts the address may name, in lower case; empty: any. For an address that came from outside,
  // the host libcurl will connect to must be one of them.
  std::vector<std::string> allowed_hosts;
};

struct Response {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case, final answer only
  std::string body;
  bool body_over_limit = false;          // announced or actual length above max_body
  std::optional<uint64_t> content_length;
  std::string effective_url;

  std::optional<std::string> header(std::string_view lower_case_name) const;
};

class HttpClient {
 public:
  static Result<HttpClient> create(ClientOptions options);

  // Sends one request and reads its answer. A transport failure (connection, TLS, time-out,
  // protocol) is an error; any HTTP status is an answer.
  Result<Response> send(const Request& request) const;

  const ClientOptions& options() const { return options_; }

  struct Handles;  // the idle transfer handles the copies of a client share

 private:
  explicit HttpClient(ClientOptions options);
  ClientOptions options_;
  std::shared_ptr<Handles> handles_;
};

// An address as libcurl reads it.
struct CheckedUrl {
  std::string text;  // the parser's own serialisation, equal to the text it was read from
  std::string host;  // the host libcurl connects to, in lower case
};
// Reads `url` with libcurl's URL API. Refused: anything but https, a user name or password, a
// backslash, and a text the parser would send differently.
Result<CheckedUrl> check_https_url(std::string_view url);

// application/x-www-form-urlencoded: letters, digits and "*-._" stay, a blank becomes "+",
// every other byte "%XX".
std::string form_urlencode(const std::vector<std::pair<std::string, std::string>>& pairs);
// Percent-encodes one path segment or query value (unreserved characters stay).
std::string percent_encode(std::string_view text);
// The URL with the pairs appended as its query ("?" or "&").
std::string with_query(std::string_view url, const std::vector<std::pair<std::string, std::string>>& pairs);
// True for a header value that may be sent: no control characters (below U+0020 except tab, and DEL).
bool is_valid_header_value(std::string_view value);

}  // namespace qv::net
