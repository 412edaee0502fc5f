/*
 * Runs an httplib TLS server on loopback that routes every request of every method through serve.
 * serve records the request, picks an answer and then shapes how that answer goes over the wire.
 * The answer comes from an exact handler first, then a non-empty scripted queue for the method and
 * path, then the first matching prefix handler, and otherwise is a 404. One mutex guards the route
 * tables, the request log, the count of requests being answered and the stopping flag. The
 * destructor sets that flag before stopping the server, so stalled answers end at once.
 */
#include "tests/kit/fake_server.h"

#include <httplib.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace qv::testkit {

// Exact match only, so the name must be given in lower case as serve stores it; the first header
// of that name wins.
std::optional<std::string> RecordedRequest::header(const std::string& lower_case_name) const {
  for (const auto& [n, v] : headers)
    if (n == lower_case_name) return v;
  return std::nullopt;
}

FakeProviderServer::FakeProviderServer(const TestPki& pki)
    : server_(std::make_unique<httplib::SSLServer>(pki.server_cert.c_str(), pki.server_key.c_str())) {
  if (!server_->is_valid()) throw std::runtime_error("fake provider server: TLS set-up failed");
  auto route = [this](const httplib::Request& req, httplib::Response& res) { serve(req, res); };
  // A pattern matching every path; serve does its own lookup by method and path.
  const std::string any = ".*";
  server_->Get(any, route);
  server_->Post(any, route);
  server_->Put(any, route);
  server_->Delete(any, route);
  server_->Patch(any, route);
  server_->Options(any, route);
  server_->set_read_timeout(30, 0);
  server_->set_write_timeout(30, 0);
  server_->set_keep_alive_max_count(100);
  // A port of 0 or below means nothing was bound.
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("fake provider server: cannot bind 127.0.0.1");
  // The constructor then waits until the listening thread runs, so a request sent right after
  // construction finds the server listening.
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// stopping_ is set under mu_ and announced before stop(), so a request stalled in serve wakes and
// returns instead of holding its worker until stall_for runs out.
FakeProviderServer::~FakeProviderServer() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  stopping_cv_.notify_all();
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string FakeProviderServer::connect_to() const { return "::127.0.0.1:" + std::to_string(port_); }

void FakeProviderServer::script(const std::string& method, const std::string& path, ScriptedAnswer answer) {
  std::lock_guard lock(mu_);
  // Replaces any queue for the key with a single answer, which then repeats for every later
  // request.
  scripted_[method + " " + path] = {std::move(answer)};
}

void FakeProviderServer::script_sequence(const std::string& method, const std::string& path,
                                         std::vector<ScriptedAnswer> answers) {
  std::lock_guard lock(mu_);
  // An empty list leaves an empty queue, which serve treats as no scripted answer, falling through
  // to the prefix handlers.
  scripted_[method + " " + path] = std::deque<ScriptedAnswer>(answers.begin(), answers.end());
}

void FakeProviderServer::handle(const std::string& method, const std::string& path, Handler handler) {
  std::lock_guard lock(mu_);
  handlers_[method + " " + path] = std::move(handler);
}

void FakeProviderServer::handle_prefix(const std::string& method, const std::string& prefix, Handler handler) {
  std::lock_guard lock(mu_);
  // Prefix handlers are tried in order of registration and the first match wins, so a later one
  // with the same prefix never runs.
  prefix_handlers_.emplace_back(method + " " + prefix, std::move(handler));
}

std::vector<RecordedRequest> FakeProviderServer::requests() const {
  std::lock_guard lock(mu_);
  // A copy, so the caller can read it while requests keep arriving.
  return log_;
}

void FakeProviderServer::clear_requests() {
  std::lock_guard lock(mu_);
  log_.clear();
}

void FakeProviderServer::wait_until_idle(size_t besides) const {
  std::unique_lock lock(mu_);
  // besides lets a test wait while that many of its own requests are still in flight; with 0 it
  // waits until none is.
  idle_cv_.wait(lock, [&] { return answering_ <= besides; });
}

void FakeProviderServer::serve(const httplib::Request& req, httplib::Response& res) {
  // Counts this request as being answered until serve returns, stalls and handler calls included;
  // body bytes a content provider sends afterwards are not covered.
  struct Answering {
    FakeProviderServer& server;
    explicit Answering(FakeProviderServer& s) : server(s) {
      std::lock_guard lock(server.mu_);
      ++server.answering_;
    }
    ~Answering() {
      {
        std::lock_guard lock(server.mu_);
        --server.answering_;
      }
      server.idle_cv_.notify_all();
    }
  } answering(*this);
  RecordedRequest rec;
  rec.method = req.method;
  rec.path = req.path;
  rec.host = req.get_header_value("Host");
  rec.remote_port = req.remote_port;
  rec.body = req.body;
  // Header names are lower-cased so header() matches them whatever case the client sent.
  for (const auto& [name, value] : req.headers) {
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    rec.headers.emplace_back(std::move(lower), value);
  }
  if (const auto q = req.target.find('?'); q != std::string::npos) rec.query = req.target.substr(q + 1);

  ScriptedAnswer answer;
  bool found = false;
  Handler handler;
  {
    std::lock_guard lock(mu_);
    // Every request is logged before lookup, unmatched ones included.
    log_.push_back(rec);
    const std::string key = req.method + " " + req.path;
    if (auto h = handlers_.find(key); h != handlers_.end()) {
      handler = h->second;
    } else if (auto s = scripted_.find(key); s != scripted_.end() && !s->second.empty()) {
      answer = s->second.front();
      // The front is removed only while another answer follows, so the last scripted answer
      // repeats.
      if (s->second.size() > 1) s->second.pop_front();
      found = true;
    } else {
      for (const auto& [prefix, h] : prefix_handlers_)
        if (key.starts_with(prefix)) {
          handler = h;
          break;
        }
    }
  }
  // The handler runs outside mu_, so it can register routes on this server, as the Runware fake
  // does, without deadlocking on the non-recursive mutex.
  if (handler) {
    answer = handler(rec);
    found = true;
  }
  if (!found) {
    res.status = 404;
    res.set_content("{\"error\":\"no scripted answer\"}", "application/json");
    return;
  }
  if (answer.fault == Fault::stall) {
    // A stall as long as a test likes costs nothing at its end: stopping the server ends it.
    std::unique_lock lock(mu_);
    // Ends after stall_for, or as soon as the destructor sets stopping_, whichever comes first.
    stopping_cv_.wait_for(lock, answer.stall_for, [this] { return stopping_; });
  }
  if (answer.fault == Fault::hang_up) {
    // The TLS session is closed before a byte of the answer: the client sees the connection end
    // with no status at all, at once, whatever the machine's speed. The answer httplib then tries
    // to write is refused by the closed session and never reaches the socket.
    if (req.ssl != nullptr) ::SSL_shutdown(const_cast<SSL*>(req.ssl));
  }
  res.status = answer.status;
  for (const auto& [n, v] : answer.headers) res.set_header(n, v);
  // Shared ownership keeps the body alive in the content-provider lambdas, which httplib calls
  // after serve returns.
  auto body = std::make_shared<std::string>(std::move(answer.body));
  switch (answer.fault) {
    case Fault::none:
    case Fault::stall:
    case Fault::hang_up:
      res.set_content(*body, answer.content_type);
      break;
    case Fault::drop:
      // Announces one byte more than the body and the provider fails at once, so the client gets
      // headers and then a closed connection.
      res.set_content_provider(body->size() + 1, answer.content_type,
                               [](size_t, size_t, httplib::DataSink&) { return false; });
      break;
    case Fault::lying_length:
      // After the body is written, the provider is called again at offset body size and returns
      // false, leaving the extra 100 announced bytes unsent.
      res.set_content_provider(body->size() + 100, answer.content_type, [body](size_t offset, size_t, httplib::DataSink& sink) {
        if (offset < body->size()) {
          sink.write(body->data() + offset, body->size() - offset);
          return true;
        }
        return false;
      });
      break;
    case Fault::announce_only: {
      // Content-Length is announced_length, whatever its relation to the body's size; the body
      // bytes go out unchanged.
      res.set_content_provider(answer.announced_length, answer.content_type,
                               [body](size_t offset, size_t, httplib::DataSink& sink) {
                                 if (offset < body->size()) {
                                   sink.write(body->data() + offset, body->size() - offset);
                                   return true;
                                 }
                                 return false;
                               });
      break;
    }
    case Fault::shared_prefix: {
      auto shared = answer.shared_body;
      // Bytes are read from shared_body at whatever offset and length httplib asks for, up to
      // announced_length, so that buffer must hold at least that many bytes.
      res.set_content_provider(answer.announced_length, answer.content_type,
                               [shared](size_t offset, size_t length, httplib::DataSink& sink) {
                                 return sink.write(shared->data() + offset, length);
                               });
      break;
    }
    case Fault::stall_mid_body: {
      // The cut is announced_length capped at the body size. For a 1000-byte body and 500, the
      // first call sends bytes 0 to 499; the next call, at offset 500, runs hold_mid_body and then
      // sends the remaining 500.
      const size_t cut = static_cast<size_t>(std::min<uint64_t>(answer.announced_length, body->size()));
      auto hold = answer.hold_mid_body;
      res.set_content_provider(body->size(), answer.content_type,
                               [body, cut, hold](size_t offset, size_t, httplib::DataSink& sink) {
                                 if (offset < cut) return sink.write(body->data() + offset, cut - offset);
                                 if (hold) hold();
                                 return sink.write(body->data() + offset, body->size() - offset);
                               });
      break;
    }
    case Fault::chunked_stream: {
      // Streams announced_length bytes in blocks of at most 65536, adding each written block to
      // bytes_sent when it is set. For 100000 that is 65536, then 34464, then done; a failed write
      // ends the stream without counting.
      const uint64_t total = answer.announced_length;
      auto sent = answer.bytes_sent;
      res.set_chunked_content_provider(answer.content_type, [total, sent](size_t offset, httplib::DataSink& sink) {
        if (offset >= total) {
          sink.done();
          return true;
        }
        static const std::string block(65536, 'q');
        const size_t n = static_cast<size_t>(std::min<uint64_t>(block.size(), total - offset));
        if (!sink.write(block.data(), n)) return false;
        if (sent) *sent += n;
        return true;
      });
      break;
    }
    case Fault::chunked:
      // Sends the body in chunks of at most 4096 bytes, then ends the chunked stream.
      res.set_chunked_content_provider(answer.content_type, [body](size_t offset, httplib::DataSink& sink) {
        if (offset < body->size()) {
          const size_t n = std::min<size_t>(4096, body->size() - offset);
          sink.write(body->data() + offset, n);
        } else {
          sink.done();
        }
        return true;
      });
      break;
  }
}

}  // namespace qv::testkit
