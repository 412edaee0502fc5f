#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <thread>

#include "apps/desktop/net/http_client.h"
#include "apps/desktop/net/test_hooks.h"
#include "tests/kit/fake_server.h"
#include "tests/kit/provider_seam.h"

namespace qv::net {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testkit::Fault;
using testkit::ScriptedAnswer;

class HttpClientTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = fs::temp_directory_path() / ("qv-net-" + std::to_string(::getpid()));
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  static void TearDownTestSuite() { fs::remove_all(folder_); }
  void SetUp() override {
    server_ = std::make_unique<testkit::FakeProviderServer>(testkit::shared_test_pki());
    seam_ = std::make_unique<testkit::NetworkSeam>(*server_);
  }
  void TearDown() override {
    server_.reset();
    seam_.reset();
  }
  static HttpClient client(ClientOptions options = {}) {
    if (options.connect_timeout.count() == 0) options.connect_timeout = 5s;
    if (options.total_timeout.count() == 0) options.total_timeout = 20s;
    return HttpClient::create(options).value();
  }
  static Request get(const std::string& url, uint64_t limit = UINT64_MAX) {
    Request r;
    r.url = url;
    r.max_body = limit;
    return r;
  }

  static inline fs::path folder_;
  std::unique_ptr<testkit::FakeProviderServer> server_;
  std::unique_ptr<testkit::NetworkSeam> seam_;
};

TEST_F(HttpClientTest, ReachesTheProviderHostThroughTheTestCa) {
  server_->script("GET", "/v1/pods", {.status = 200, .body = "[]"});
  const auto r = client({.user_agent = "Quorvane-Studio/0.1.3 Runpod-Conductor"}).send(get("https://rest.runpod.io/v1/pods"));
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "[]");
  EXPECT_EQ(r->header("content-type"), "application/json");
  const auto seen = server_->requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].host, "rest.runpod.io");
  EXPECT_EQ(seen[0].header("user-agent"), "Quorvane-Studio/0.1.3 Runpod-Conductor");
}

TEST_F(HttpClientTest, BodyLimitHoldsWithAndWithoutContentLength) {
  constexpr uint64_t kLimit = 2'097'152;
  const std::string exact(kLimit, 'a');
  const std::string over(kLimit + 1, 'a');
  struct Case {
    const char* name;
    ScriptedAnswer answer;
    bool over_limit;
  };
  const Case cases[] = {
      {"exact, declared", {.body = exact}, false},
      {"one more, declared", {.body = over}, true},
      {"exact, chunked", {.body = exact, .fault = Fault::chunked}, false},
      {"one more, chunked", {.body = over, .fault = Fault::chunked}, true},
      {"announced 3 MB, nothing sent", {.body = "", .fault = Fault::announce_only, .announced_length = 3'000'000}, true},
      {"error status with an oversized body", {.status = 500, .body = over}, true},
  };
  for (const auto& c : cases) {
    server_->script("GET", "/limit", c.answer);
    const auto r = client().send(get("https://api.runpod.io/limit", kLimit));
    ASSERT_TRUE(r) << c.name << ": " << r.error().text();
    EXPECT_EQ(r->body_over_limit, c.over_limit) << c.name;
    EXPECT_LE(r->body.size(), kLimit + 1) << c.name;
    if (!c.over_limit) {
      EXPECT_EQ(r->body, exact) << c.name;
    }
  }
}

TEST_F(HttpClientTest, StallEndsAtTheTotalTimeOut) {
  // The answer would come after two minutes (stopping the server ends the stall at once).
  server_->script("GET", "/slow", {.body = "late", .fault = Fault::stall, .stall_for = 120s});
  const auto started = std::chrono::steady_clock::now();
  const auto r = client({.total_timeout = 200ms}).send(get("https://api.openai.com/slow"));
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text().find("imed out"), std::string::npos) << r.error().text();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 60s);  // did not wait for the answer
}

TEST_F(HttpClientTest, OnlyGetsGoOverAConnectionAnEarlierRequestOpened) {
  server_->script("GET", "/v1/pods", {.body = "[]"});
  server_->script("POST", "/v1/pods", {.status = 201, .body = "{}"});
  const HttpClient shared = client();
  const HttpClient copy = shared;  // copies share their idle connections
  Request create = get("https://rest.runpod.io/v1/pods");
  create.method = "POST";
  create.body = "{}";
  for (const HttpClient* c : {&shared, &copy, &shared, &shared, &copy}) {
    ASSERT_TRUE(c->send(get("https://rest.runpod.io/v1/pods")));
    ASSERT_TRUE(c->send(create));
  }
  std::set<int> get_ports, post_ports;
  for (const auto& r : server_->requests()) (r.method == "GET" ? get_ports : post_ports).insert(r.remote_port);
  // A POST never rides on a connection that was already open: each opens its own, which the next
  // GET may then use.
  EXPECT_EQ(post_ports.size(), 5u);
  EXPECT_LT(get_ports.size(), 5u);

  // Several threads at once on one client each get a transfer of their own.
  server_->clear_requests();
  std::vector<std::thread> threads;
  std::atomic<int> answered = 0;
  for (int i = 0; i < 6; ++i)
    threads.emplace_back([&] {
      for (int j = 0; j < 5; ++j)
        if (const auto r = shared.send(get("https://rest.runpod.io/v1/pods")); r && r->body == "[]") ++answered;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(answered, 30);
}

TEST_F(HttpClientTest, TransportFaultsAreErrors) {
  for (Fault f : {Fault::drop, Fault::lying_length, Fault::hang_up}) {
    server_->script("GET", "/broken", {.body = "partial body", .fault = f});
    const auto r = client().send(get("https://api.openai.com/broken"));
    EXPECT_FALSE(r) << static_cast<int>(f);
  }
}

TEST_F(HttpClientTest, AFailedTransferTellsWhetherTheAnswerHadBegun) {
  // A head that arrived, then a body that broke off: the request was answered.
  for (Fault f : {Fault::drop, Fault::lying_length}) {
    server_->script("POST", "/paid", {.status = 200, .body = "partial body", .fault = f});
    Request paid = get("https://api.openai.com/paid");
    paid.method = "POST";
    paid.body = "{}";
    std::vector<int> heads;
    paid.on_final_head = [&](int status) { heads.push_back(status); };
    EXPECT_FALSE(client().send(paid)) << static_cast<int>(f);
    EXPECT_EQ(heads, std::vector<int>{200}) << static_cast<int>(f);
  }
  // No answer at all: the callback is never called.
  server_->script("GET", "/gone", {.body = "never sent", .fault = Fault::hang_up});
  Request gone = get("https://api.openai.com/gone");
  bool called = false;
  gone.on_final_head = [&](int) { called = true; };
  EXPECT_FALSE(client().send(gone));
  EXPECT_FALSE(called);
}

TEST_F(HttpClientTest, RefusesBeforeConnecting) {
  Request bad_header = get("https://api.openai.com/v1/responses");
  bad_header.headers.push_back({"Authorization", "Bearer sk-key\n", true});
  const auto header = client().send(bad_header);
  ASSERT_FALSE(header);
  EXPECT_EQ(header.error().text(), "invalid value for HTTP header Authorization");
  EXPECT_EQ(header.error().text().find("sk-key"), std::string::npos);
  for (const char* url : {"http://api.openai.com/v1/responses", "file:///etc/passwd", "ftp://api.openai.com/x", "not a url"}) {
    const auto r = client().send(get(url));
    ASSERT_FALSE(r) << url;
    EXPECT_EQ(r.error().text(), "refused a URL that is not HTTPS") << url;
  }
  // What goes out is what libcurl's parser read: an address it would read or send differently
  // from its text is refused, and so is one naming a host the caller did not allow.
  for (const auto& [url, text] : std::vector<std::pair<std::string, std::string>>{
           {"https://www.googleapis.com\\@evil.example/x", "refused a URL that holds a backslash"},
           {"https://api.openai.com/v1\\x", "refused a URL that holds a backslash"},
           {"https://www.googleapis.com@evil.example/x", "refused a URL that holds a user name or password"},
           {"https://user:secret@api.openai.com/v1/x", "refused a URL that holds a user name or password"},
           {"https://api%2eopenai.com/v1/x", "refused a URL that does not read back as written"},
           {"HTTPS://api.openai.com/v1/x", "refused a URL that does not read back as written"},
           {"https://api.openai.com/v1/../x", "refused a URL that does not read back as written"},
       }) {
    const auto r = client().send(get(url));
    ASSERT_FALSE(r) << url;
    EXPECT_EQ(r.error().text(), text) << url;
  }
  Request elsewhere = get("https://api.openai.com/v1/x");
  elsewhere.allowed_hosts = {"www.googleapis.com"};
  const auto refused_host = client().send(elsewhere);
  ASSERT_FALSE(refused_host);
  EXPECT_EQ(refused_host.error().text(), "refused a URL on a host that is not allowed");
  EXPECT_TRUE(server_->requests().empty());
  const auto mixed_case = check_https_url("https://API.OpenAI.com/v1/x?a=%2C#f");
  ASSERT_TRUE(mixed_case);
  EXPECT_EQ(mixed_case->text, "https://API.OpenAI.com/v1/x?a=%2C#f");
  EXPECT_EQ(mixed_case->host, "api.openai.com");
}

TEST_F(HttpClientTest, RedirectsAreNotFollowedUnlessAsked) {
  server_->script("GET", "/bundle", {.status = 302, .headers = {{"Location", "https://ghcr.io/elsewhere"}}});
  server_->script("GET", "/elsewhere", {.status = 200, .body = "moved"});
  const auto plain = client().send(get("https://ghcr.io/bundle"));
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->status, 302);
  EXPECT_EQ(server_->requests().size(), 1u);
  const auto followed = client({.follow_redirects = true}).send(get("https://ghcr.io/bundle"));
  ASSERT_TRUE(followed);
  EXPECT_EQ(followed->status, 200);
  EXPECT_EQ(followed->body, "moved");
  EXPECT_EQ(followed->effective_url, "https://ghcr.io/elsewhere");

  // A redirect to plain HTTP is refused even when following.
  server_->script("GET", "/downgrade", {.status = 302, .headers = {{"Location", "http://ghcr.io/elsewhere"}}});
  EXPECT_FALSE(client({.follow_redirects = true}).send(get("https://ghcr.io/downgrade")));
}

TEST_F(HttpClientTest, TrustsTheFakeServerOnlyThroughTheTestCa) {
  server_->script("GET", "/v1/pods", {.body = "[]"});
  ::unsetenv("QUORVANE_TEST_CA_FILE");
  reload_test_hooks();
  const auto r = client().send(get("https://rest.runpod.io/v1/pods"));
  ASSERT_FALSE(r);
  EXPECT_TRUE(server_->requests().empty());  // the TLS handshake failed before any request
}

TEST_F(HttpClientTest, StreamsUploadsFromFilesAndDownloadsToSinks) {
  const fs::path file = folder_ / "video.bin";
  {
    std::ofstream out(file, std::ios::binary);
    for (int i = 0; i < 300000; ++i) out.put(static_cast<char>(i % 251));
  }
  std::string whole;
  {
    std::ifstream in(file, std::ios::binary);
    whole.assign(std::istreambuf_iterator<char>(in), {});
  }
  server_->script("PUT", "/upload/youtube/v3/videos", {.status = 308});
  Request put;
  put.method = "PUT";
  put.url = "https://www.googleapis.com/upload/youtube/v3/videos?upload_id=1";
  put.file_body = FileBody{file, 1000, 200000};
  put.headers.push_back({"Content-Range", "bytes 1000-200999/300000"});
  const auto r = client().send(put);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->status, 308);
  const auto seen = server_->requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].body, whole.substr(1000, 200000));
  EXPECT_EQ(seen[0].query, "upload_id=1");

  server_->script("GET", "/output", {.body = whole, .fault = Fault::chunked});
  std::string sunk;
  Request download = get("https://abc-8080.proxy.runpod.net/output", whole.size());
  download.body_sink = [&](std::string_view piece) -> Result<void> {
    sunk += piece;
    return {};
  };
  const auto d = client().send(download);
  ASSERT_TRUE(d);
  EXPECT_EQ(sunk, whole);
  EXPECT_TRUE(d->body.empty());
}

TEST(FormEncodingTest, EncodesLikeAForm) {
  EXPECT_EQ(form_urlencode({{"scope", "repository:quorvane/worker:pull"}, {"service", "ghcr.io"}}),
            "scope=repository%3Aquorvane%2Fworker%3Apull&service=ghcr.io");
  EXPECT_EQ(form_urlencode({{"a b", "c*d~é"}}), "a+b=c*d%7E%C3%A9");
  EXPECT_EQ(with_query("https://x.test/p", {{"part", "id,snippet"}, {"mine", "true"}}),
            "https://x.test/p?part=id%2Csnippet&mine=true");
  EXPECT_EQ(with_query("https://x.test/p?a=1", {{"b", "2"}}), "https://x.test/p?a=1&b=2");
}

}  // namespace
}  // namespace qv::net
