#pragma once
// A TLS server on 127.0.0.1 that plays the providers in tests: scripted answers per method and
// path, a log of every request, and faults on demand. Test support only; it never leaves loopback.
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/kit/test_pki.h"

namespace httplib {
class SSLServer;
struct Request;
struct Response;
}  // namespace httplib

namespace qv::testkit {

struct RecordedRequest {
  std::string method;
  std::string path;   // without the query
  std::string query;  // raw, without "?"
  std::string host;
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  std::string body;
  std::optional<std::string> header(const std::string& lower_case_name) const;
};

enum class Fault {
  none,
  stall,               // wait `stall_for`, then answer
  drop,                // send the headers, then close without a body
  lying_length,        // announce body.size() + 100 bytes, send body, close
  chunked,             // send the body chunked (no Content-Length)
  announce_only,       // announce `announced_length` bytes, send the body as given
};

struct ScriptedAnswer {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string content_type = "application/json";
  Fault fault = Fault::none;
  std::chrono::milliseconds stall_for{0};
  uint64_t announced_length = 0;
};

using Handler = std::function<ScriptedAnswer(const RecordedRequest&)>;

class FakeProviderServer {
 public:
  explicit FakeProviderServer(const TestPki& pki);
  ~FakeProviderServer();
  FakeProviderServer(const FakeProviderServer&) = delete;
  FakeProviderServer& operator=(const FakeProviderServer&) = delete;

  int port() const { return port_; }
  // libcurl's connect-to entry that sends every host and port here: "::127.0.0.1:<port>".
  std::string connect_to() const;

  // Answers for METHOD PATH: queued answers are used once each in order; the last stays.
  void script(const std::string& method, const std::string& path, ScriptedAnswer answer);
  void script_sequence(const std::string& method, const std::string& path, std::vector<ScriptedAnswer> answers);
  // A handler computed per request (takes precedence over scripted answers).
  void handle(const std::string& method, const std::string& path, Handler handler);

  std::vector<RecordedRequest> requests() const;
  void clear_requests();

 private:
  void serve(const httplib::Request& req, httplib::Response& res);

  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mu_;
  std::map<std::string, std::deque<ScriptedAnswer>> scripted_;
  std::map<std::string, Handler> handlers_;
  std::vector<RecordedRequest> log_;
};

}  // namespace qv::testkit
