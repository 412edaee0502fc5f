/*
 * Sends HTTPS requests through libcurl and returns the status, lower-cased headers and body of the
 * final answer. send checks the URL and headers, leases a reusable easy handle from a shared pool
 * and fills a Transfer record that the header, body, upload and seek callbacks share. It then runs
 * the transfer and turns the record into a Response or an error. Bodies go up from memory or from
 * a byte range of a file. They come down into memory or into a caller's sink, cut off at the
 * request's size limit. URL and form encoding helpers complete the file.
 */
#include "apps/desktop/net/http_client.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <mutex>

#include "apps/desktop/core/files.h"
#include "apps/desktop/core/fill.h"
#include "apps/desktop/core/text.h"
#include "apps/desktop/net/test_hooks.h"
#include "apps/desktop/net/url_parts.h"

namespace qv::net {
namespace {

// curl_global_init must run once before any handle or URL object is made; call_once makes that
// hold across threads.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// The most memory reserved ahead for a body from its announced length.
constexpr uint64_t kMaxReserve = 64ull << 20;

// State of one transfer, shared with libcurl's callbacks.
struct Transfer {
  const Request* request = nullptr;
  Response* response = nullptr;
  // Upload source.
  std::string_view memory_body;
  // -1 means the body comes from memory_body.
  int file_fd = -1;
  uint64_t upload_offset = 0;  // bytes of the body already handed to libcurl
  uint64_t upload_length = 0;
  // Set by the upload callback when reading the file fails; send reports it after the transfer.
  std::optional<Error> upload_error;
  // Download.
  uint64_t received = 0;
  bool stopped_for_limit = false;
  std::optional<Error> sink_error;
  int header_status = 0;
  // Copied from the client options so the header callback knows whether a 3xx answer will be
  // followed.
  bool following_redirects = false;
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  std::string_view line(data, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  // libcurl calls this once per header line, the status line and closing blank line included.
  if (line.starts_with("HTTP/")) {
    // A new answer (an interim 100, or the next hop of a redirect) starts: keep only the last.
    t->response->headers.clear();
    t->response->content_length.reset();
    t->header_status = 0;
    const size_t sp = line.find(' ');
    // Parses the three-digit code after the first space; e.g. in HTTP/1.1 200 OK the space is at
    // 8, and 200 is read from bytes 9 to 11.
    if (sp != std::string_view::npos && line.size() >= sp + 4)
      std::from_chars(line.data() + sp + 1, line.data() + sp + 4, t->header_status);
    return n;
  }
  if (line.empty()) {
    // End of a header block: refuse an announced oversized final answer before reading its body.
    const bool interim = t->header_status >= 100 && t->header_status < 200;
    const bool redirect_followed = t->following_redirects && t->header_status >= 300 && t->header_status < 400 &&
                                   t->response->header("location").has_value();
    if (interim || redirect_followed) return n;
    if (t->request->on_final_head) t->request->on_final_head(t->header_status);
    if (t->response->content_length && *t->response->content_length > t->request->max_body) {
      t->stopped_for_limit = true;
      // Returning fewer bytes than given makes libcurl abort the transfer; send then reports
      // body_over_limit instead of an error.
      return 0;
    }
    // A body kept in memory grows once to its announced length (within a modest bound) instead
    // of through repeated copies.
    if (t->response->content_length && !t->request->body_sink)
      t->response->body.reserve(static_cast<size_t>(std::min<uint64_t>(*t->response->content_length, kMaxReserve)));
    return n;
  }
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos) return n;
  // Names are lower-cased so Response::header can compare exactly.
  std::string name = ascii_lower(line.substr(0, colon));
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  if (name == "content-length") {
    uint64_t len = 0;
    auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), len);
    // Accepted only when the whole value is digits that fit in 64 bits; otherwise the length stays
    // unknown.
    if (ec == std::errc() && p == value.data() + value.size()) t->response->content_length = len;
  }
  t->response->headers.emplace_back(std::move(name), std::string(value));
  return n;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  const uint64_t limit = t->request->max_body;
  // Allows one byte past the limit so an overlong body is noticed; e.g. limit 10 with 8 bytes
  // received leaves room for 3.
  const uint64_t room = limit == UINT64_MAX ? UINT64_MAX : limit + 1 - t->received;
  const size_t take = static_cast<size_t>(std::min<uint64_t>(n, room));
  if (take > 0) {
    if (t->request->body_sink) {
      // The sink gets only bytes within the limit; the extra byte is counted but not passed on.
      if (t->received + take <= limit) {
        if (auto r = t->request->body_sink(std::string_view(data, take)); !r) {
          t->sink_error = std::move(r.error());
          // Returning 0 aborts the transfer; send reports the sink's error after it ends.
          return 0;
        }
      }
    } else {
      t->response->body.append(data, take);
    }
    t->received += take;
  }
  if (t->received > limit) {
    t->stopped_for_limit = true;
    return 0;
  }
  return n;
}

size_t on_upload(char* buffer, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t room = size * count;
  const uint64_t left = t->upload_length - t->upload_offset;
  // Copies as much as fits in libcurl's buffer; returning 0 once the whole body is sent tells
  // libcurl the body is complete.
  const size_t want = static_cast<size_t>(std::min<uint64_t>(room, left));
  if (want == 0) return 0;
  if (t->file_fd < 0) {
    std::memcpy(buffer, t->memory_body.data() + t->upload_offset, want);
    t->upload_offset += want;
    return want;
  }
  // pread reads at an absolute offset, so a rewind by on_seek needs no file seek.
  const auto file_offset = static_cast<off_t>(t->request->file_body->offset + t->upload_offset);
  ssize_t got;
  do {
    got = ::pread(t->file_fd, buffer, want, file_offset);
  } while (got < 0 && errno == EINTR);
  if (got < 0) {
    t->upload_error = Error(errno_text(errno)).context("read request body");
    return CURL_READFUNC_ABORT;
  }
  if (got == 0) {
    // A file shorter than the announced length would leave the upload incomplete, so the transfer
    // is aborted.
    t->upload_error = Error("request body file ended early");
    return CURL_READFUNC_ABORT;
  }
  t->upload_offset += static_cast<uint64_t>(got);
  return static_cast<size_t>(got);
}

int on_seek(void* user, curl_off_t offset, int origin) {
  auto* t = static_cast<Transfer*>(user);
  // libcurl rewinds the body when it must send it again, as on a redirect; only absolute positions
  // within the body are accepted.
  if (origin != SEEK_SET || offset < 0 || static_cast<uint64_t>(offset) > t->upload_length) return CURL_SEEKFUNC_FAIL;
  t->upload_offset = static_cast<uint64_t>(offset);
  return CURL_SEEKFUNC_OK;
}

// Adds the extra test CA (test builds only) to the default trust store. The store may be the one
// a handle keeps between connections, which then holds the certificate already: that refusal is
// dropped from OpenSSL's error queue so that nothing later mistakes it for its own.
CURLcode on_ssl_context(CURL*, void* ssl_ctx, void*) {
  const auto& ca = test_hooks().extra_ca_file;
  if (!ca) return CURLE_OK;
  FILE* f = std::fopen(ca->c_str(), "r");
  if (f == nullptr) return CURLE_SSL_CACERT_BADFILE;
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
  bool any = false;
  // Whatever OpenSSL queues between here and the pop is removed, such as a refused duplicate or
  // the end-of-file error of the last read.
  ERR_set_mark();
  while (X509* cert = PEM_read_X509(f, nullptr, nullptr, nullptr)) {
    // The store takes its own reference, so the certificate is freed here either way.
    X509_STORE_add_cert(store, cert);
    X509_free(cert);
    any = true;
  }
  ERR_pop_to_mark();
  std::fclose(f);
  return any ? CURLE_OK : CURLE_SSL_CACERT_BADFILE;
}

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

}  // namespace

std::optional<std::string> url_part(CURLU* u, CURLUPart part) {
  char* value = nullptr;
  // curl_url_get hands out a string that the caller must release with curl_free.
  if (curl_url_get(u, part, &value, 0) != CURLUE_OK || value == nullptr) return std::nullopt;
  std::string out = value;
  curl_free(value);
  return out;
}

std::optional<std::string> Response::header(std::string_view lower_case_name) const {
  for (const auto& [name, value] : headers)
    if (name == lower_case_name) return value;
  return std::nullopt;
}

bool is_valid_header_value(std::string_view value) {
  for (unsigned char c : value)
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  return true;
}

// Idle transfer handles. A handle is reset as it is given back (it then points at nothing of the
// finished request); what it keeps is its connection cache and the trust store it parsed from the
// system's bundle (the library keeps that store for a day).
struct HttpClient::Handles {
  // Handles given back beyond this count are cleaned up instead of kept.
  static constexpr size_t kMaxIdle = 8;
  std::mutex mutex;
  std::vector<CURL*> idle;

  ~Handles() {
    for (CURL* c : idle) curl_easy_cleanup(c);
  }
  CURL* take() {
    {
      std::lock_guard lock(mutex);
      if (!idle.empty()) {
        CURL* c = idle.back();
        idle.pop_back();
        return c;
      }
    }
    return curl_easy_init();
  }
  void give_back(CURL* c) {
    // Reset before taking the lock, so the next user starts from default options.
    curl_easy_reset(c);
    {
      std::lock_guard lock(mutex);
      if (idle.size() < kMaxIdle) {
        idle.push_back(c);
        return;
      }
    }
    curl_easy_cleanup(c);
  }
};

HttpClient::HttpClient(ClientOptions options) : options_(std::move(options)), handles_(std::make_shared<Handles>()) {}

Result<HttpClient> HttpClient::create(ClientOptions options) {
  global_init();
  // The user agent goes into a header line, so it must pass the same rule as header values.
  if (!is_valid_header_value(options.user_agent)) return fail("invalid user agent");
  // A timeout of zero is allowed and means that send sets no limit.
  if (options.connect_timeout.count() < 0 || options.total_timeout.count() < 0) return fail("invalid time-out");
  return HttpClient(std::move(options));
}

Result<CheckedUrl> check_https_url(std::string_view url) {
  global_init();
  std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
  if (!parsed) return fail("could not read the URL");
  // Refuses anything libcurl cannot parse or whose scheme is not https.
  if (curl_url_set(parsed.get(), CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK ||
      url_part(parsed.get(), CURLUPART_SCHEME) != "https")
    return fail("refused a URL that is not HTTPS");
  // Parsers disagree about a backslash (a path separator to one, part of a user name to another).
  if (url.find('\\') != std::string_view::npos) return fail("refused a URL that holds a backslash");
  if (url_part(parsed.get(), CURLUPART_USER) || url_part(parsed.get(), CURLUPART_PASSWORD))
    return fail("refused a URL that holds a user name or password");
  auto text = url_part(parsed.get(), CURLUPART_URL);
  auto host = url_part(parsed.get(), CURLUPART_HOST);
  if (!text || !host) return fail("could not read the URL");
  // The parser's read-back text must equal the input byte for byte, so any URL it would rewrite is
  // refused, and the URL sent is exactly the one checked.
  if (*text != url) return fail("refused a URL that does not read back as written");
  // The host is lower-cased for comparison with allowed_hosts.
  return CheckedUrl{std::move(*text), ascii_lower(*host)};
}

Result<Response> HttpClient::send(const Request& request) const {
  auto address = check_https_url(request.url);
  if (!address) return fail(std::move(address.error()));
  // An empty allowed_hosts list allows any host; otherwise the host must equal one entry exactly.
  if (!request.allowed_hosts.empty() &&
      std::find(request.allowed_hosts.begin(), request.allowed_hosts.end(), address->host) == request.allowed_hosts.end())
    return fail("refused a URL on a host that is not allowed");
  for (const auto& h : request.headers) {
    // A name that is empty or holds a colon or control byte would change the meaning of the header
    // line.
    if (h.name.empty() || !is_valid_header_value(h.name) || h.name.find(':') != std::string::npos)
      return fail("invalid HTTP header name");
    if (!is_valid_header_value(h.value)) return fail(fill("invalid value for HTTP header {}", h.name));
  }
  // Gives the handle back to the pool on every exit from send, error returns included.
  struct Lease {
    Handles& handles;
    CURL* handle;
    ~Lease() {
      if (handle != nullptr) handles.give_back(handle);
    }
  } lease{*handles_, handles_->take()};
  if (lease.handle == nullptr) return fail("could not start an HTTP transfer");
  CURL* c = lease.handle;

  Response response;
  Transfer t;
  t.request = &request;
  t.response = &response;
  t.following_redirects = options_.follow_redirects;
  // libcurl writes its error message here during perform, so the buffer must stay alive until
  // perform returns.
  char error_text[CURL_ERROR_SIZE] = {0};

  curl_easy_setopt(c, CURLOPT_URL, address->text.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  // The roots come from the system's bundle file alone (the certificate folder holds the same
  // roots): the library parses a bundle file once per handle and keeps it, a folder never.
  curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
  // Requests other than GET and HEAD always open a new connection instead of reusing a cached one.
  if (request.method != "GET" && request.method != "HEAD") curl_easy_setopt(c, CURLOPT_FRESH_CONNECT, 1L);
  curl_easy_setopt(c, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, options_.follow_redirects ? 1L : 0L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, static_cast<long>(options_.max_redirects));
  if (options_.connect_timeout.count() > 0)
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.connect_timeout.count()));
  // A per-request timeout overrides the client's; zero leaves libcurl with no overall limit.
  const auto total = request.total_timeout.value_or(options_.total_timeout);
  if (total.count() > 0) curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(total.count()));
  if (!options_.user_agent.empty()) curl_easy_setopt(c, CURLOPT_USERAGENT, options_.user_agent.c_str());

  const auto& hooks = test_hooks();
  std::unique_ptr<curl_slist, SlistDeleter> connect_to;
  for (const auto& entry : hooks.connect_to) connect_to.reset(curl_slist_append(connect_to.release(), entry.c_str()));
  if (connect_to) curl_easy_setopt(c, CURLOPT_CONNECT_TO, connect_to.get());
  if (hooks.extra_ca_file) curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, on_ssl_context);

  std::unique_ptr<curl_slist, SlistDeleter> headers;
  // The list must outlive curl_easy_perform, since libcurl keeps only the pointer.
  const auto add_header = [&](const std::string& line) { headers.reset(curl_slist_append(headers.release(), line.c_str())); };
  bool has_content_type = false;
  for (const auto& h : request.headers) {
    if (ascii_iequals(h.name, "content-type")) has_content_type = true;
    // libcurl sends an empty-valued header only in the form Name;, because Name: with nothing
    // after it removes the header.
    add_header(h.value.empty() ? h.name + ";" : h.name + ": " + h.value);
  }
  add_header("Expect:");  // no 100-continue round trip

  const bool has_body = request.body.has_value() || request.file_body.has_value();
  int fd = -1;
  if (request.file_body) {
    fd = ::open(request.file_body->path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(Error(errno_text(errno)).context("open request body"));
    t.file_fd = fd;
    t.upload_length = request.file_body->length;
  } else if (request.body) {
    t.memory_body = *request.body;
    t.upload_length = request.body->size();
  }
  // Closes the body file on every exit once it is open, including the error returns after the
  // transfer.
  struct FdCloser {
    int fd;
    ~FdCloser() {
      if (fd >= 0) ::close(fd);
    }
  } closer{fd};

  if (request.method == "HEAD") {
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  } else if (has_body) {
    // UPLOAD makes libcurl send PUT; CUSTOMREQUEST below replaces that with the request's own
    // method.
    curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
    // The known size lets libcurl send a Content-Length instead of chunked encoding.
    curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(t.upload_length));
    curl_easy_setopt(c, CURLOPT_READFUNCTION, on_upload);
    curl_easy_setopt(c, CURLOPT_READDATA, &t);
    curl_easy_setopt(c, CURLOPT_SEEKFUNCTION, on_seek);
    curl_easy_setopt(c, CURLOPT_SEEKDATA, &t);
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    // Added only when the caller gave no Content-Type, so it is never sent twice.
    if (!has_content_type && request.method == "POST") add_header("Content-Type: application/octet-stream");
  } else if (request.method != "GET") {
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  // Set after the body branch because that branch may still add a header.
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);

  const CURLcode rc = curl_easy_perform(c);
  long status = 0;
  // Status of the last answer received; 0 when none arrived.
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  response.status = static_cast<int>(status);
  if (char* url = nullptr; curl_easy_getinfo(c, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url != nullptr)
    response.effective_url = url;

  // A body over the limit comes back as a response flagged body_over_limit, not as an error, even
  // though libcurl reports the abort.
  if (t.stopped_for_limit) {
    response.body_over_limit = true;
    return response;
  }
  // Callback errors come first because libcurl's own code would only say the transfer was aborted.
  if (t.sink_error) return fail(std::move(*t.sink_error));
  if (t.upload_error) return fail(std::move(*t.upload_error));
  if (rc != CURLE_OK) {
    // Prefers libcurl's detailed message and falls back to the generic text for the code.
    const std::string detail = error_text[0] != '\0' ? std::string(error_text) : curl_easy_strerror(rc);
    return fail(detail);
  }
  return response;
}

std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    // Keeps only the RFC 3986 unreserved characters; e.g. a b/ becomes a%20b%2F.
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' ||
        c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

namespace {
void form_encode_into(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (unsigned char c : text) {
    // Form encoding as HTML forms use it: '*' stays, '~' is escaped and a space becomes '+'; e.g.
    // a b~ becomes a+b%7E.
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' || c == '-' || c == '.' ||
        c == '_') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
}
}  // namespace

std::string form_urlencode(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string out;
  for (const auto& [k, v] : pairs) {
    // Pairs are joined with & in the given order; an empty vector gives an empty string.
    if (!out.empty()) out += '&';
    form_encode_into(out, k);
    out += '=';
    form_encode_into(out, v);
  }
  return out;
}

std::string with_query(std::string_view url, const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string out(url);
  if (pairs.empty()) return out;
  // Appends with & when the URL already has a query; e.g. p?x=1 plus y=2 gives p?x=1&y=2.
  out += url.find('?') == std::string_view::npos ? '?' : '&';
  out += form_urlencode(pairs);
  return out;
}

}  // namespace qv::net
