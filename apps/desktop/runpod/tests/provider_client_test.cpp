/*
 * Tests the provider client functions against a scripted fake server: Pod listing, balance
 * queries, capacity-error detection, Pod id checks and the delete-then-verify loop. The fixture
 * holds a FakeCloud, whose server records every request, and one HTTP client built by
 * runpod_http_client. Each test installs a handler for a method and path and then calls the
 * function under test. It checks either the returned value or error text, or what the client sent,
 * by reading the recorded requests back. Handlers installed later for the same route replace
 * earlier ones, which is how one test scripts several answers in turn.
 */
#include "apps/desktop/runpod/provider_client.h"

#include <gtest/gtest.h>

#include "apps/desktop/net/endpoints/runpod.h"
#include "apps/desktop/runpod/tests/fixtures.h"

namespace qv::runpod {
namespace {

using testkit::Fault;
using testkit::RecordedRequest;
using testkit::ScriptedAnswer;

// The bases come from the real endpoint constants, so the recorded host and path are the ones
// production code would use.
const std::string kRest(net::runpod::kRestBase);
const std::string kGraphql(net::runpod::kGraphqlUrl);

// Sets only status and body; fault, announced length and any other field keep their defaults.
ScriptedAnswer answer(int status, std::string body) {
  ScriptedAnswer a;
  a.status = status;
  a.body = std::move(body);
  return a;
}

// A JSON array of exactly `size` bytes.
std::string array_of_size(size_t size) {
  // Two bytes of opening bracket and quote, size minus four filler bytes, then two closing bytes:
  // size 10 gives a body of six x's between them. Size must be at least 4.
  std::string body = "[\"";
  body.append(size - 4, 'x');
  return body + "\"]";
}

struct RunpodClientTest : ::testing::Test {
  testing::FakeCloud cloud;
  // value() assumes building the client succeeded; every test here depends on it.
  net::HttpClient client = runpod_http_client().value();
  int count(const std::string& method, const std::string& path) {
    int n = 0;
    // The comparison yields a bool that adds as 0 or 1, so both method and exact path must match
    // for a request to count.
    for (const RecordedRequest& r : cloud.server().requests()) n += r.method == method && r.path == path;
    return n;
  }
};

// 2'097'152 is 2 × 1024 × 1024: a body of exactly that size passes and one more byte fails.
TEST_F(RunpodClientTest, AnswersAreReadUnderTheTwoMebibyteLimit) {
  cloud.server().handle("GET", "/v1/pods", [](const RecordedRequest&) { return answer(200, array_of_size(2'097'152)); });
  ASSERT_TRUE(list_runpod_pods(client, testing::kApiKey, kRest));
  cloud.server().handle("GET", "/v1/pods", [](const RecordedRequest&) { return answer(200, array_of_size(2'097'153)); });
  EXPECT_EQ(list_runpod_pods(client, testing::kApiKey, kRest).error().text(), "Runpod response exceeded its safety limit");
  // Even with status 500 the size error wins, so the limit is applied before the status becomes an
  // error text.
  cloud.server().handle("GET", "/v1/pods", [](const RecordedRequest&) { return answer(500, array_of_size(2'097'153)); });
  EXPECT_EQ(list_runpod_pods(client, testing::kApiKey, kRest).error().text(), "Runpod response exceeded its safety limit");
  cloud.server().handle("GET", "/v1/pods", [](const RecordedRequest&) {
    ScriptedAnswer a = answer(200, "[]");
    // Only the announced length exceeds the limit while the real body is two bytes; the declared
    // length alone is enough to refuse the answer.
    a.fault = Fault::announce_only;
    a.announced_length = 3'000'000;
    return a;
  });
  EXPECT_EQ(list_runpod_pods(client, testing::kApiKey, kRest).error().text(), "Runpod response exceeded its safety limit");
}

TEST_F(RunpodClientTest, EveryRequestCarriesTheClientSettings) {
  ASSERT_TRUE(list_runpod_pods(client, testing::kApiKey, kRest));
  const RecordedRequest r = cloud.server().requests().back();
  // The API key travels as a bearer token, and the user agent is fixed text that does not depend
  // on the call.
  EXPECT_EQ(r.header("authorization"), std::string("Bearer ") + testing::kApiKey);
  EXPECT_EQ(r.header("user-agent"), "Quorvane-Studio/0.1.3 Runpod-Conductor");
  EXPECT_EQ(r.host, "rest.runpod.io");
}

// A bare JSON array or an object whose "pods" is an array is accepted. An object under "pods", or
// any other key, is an unexpected shape. Status 299 is refused, so success is narrower than the
// whole 2xx range, and codes without a reason phrase get a placeholder.
TEST_F(RunpodClientTest, PodListShapes) {
  struct Case {
    int status;
    std::string body;
    std::optional<size_t> pods;
    std::string error;
  };
  const Case cases[] = {
      {200, "[]", 0, ""},
      {200, R"([{"id":"a"},{"id":"b"}])", 2, ""},
      {200, R"({"pods":[]})", 0, ""},
      {200, R"({"pods":[{"id":"a"}]})", 1, ""},
      {200, R"({"pods":{}})", std::nullopt, "Runpod Pod list had an unexpected shape"},
      {200, R"({"items":[]})", std::nullopt, "Runpod Pod list had an unexpected shape"},
      {503, "{}", std::nullopt, "Runpod Pod listing failed with HTTP status 503 Service Unavailable"},
      {299, "{}", std::nullopt, "Runpod Pod listing failed with HTTP status 299 <unknown status code>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    // Capturing the case by value gives the handler its own copy of status and body.
    cloud.server().handle("GET", "/v1/pods", [c](const RecordedRequest&) { return answer(c.status, c.body); });
    auto pods = list_runpod_pods(client, testing::kApiKey, kRest);
    if (c.pods) {
      ASSERT_TRUE(pods) << pods.error().text();
      EXPECT_EQ(pods->size(), *c.pods);
    } else {
      ASSERT_FALSE(pods);
      EXPECT_EQ(pods.error().text(), c.error);
    }
  }
  cloud.server().handle("GET", "/v1/pods", [](const RecordedRequest&) { return answer(200, "nope"); });
  // For a body that is not JSON, the first message is the client's own context, not the parser's
  // text.
  EXPECT_EQ(list_runpod_pods(client, testing::kApiKey, kRest).error().messages().front(), "parse Runpod Pod list");
}

TEST(RunpodCapacityError, LooksOnlyAtTheFivePointers) {
  // The five true rows show where matching looks: error.message, error as a string, error.code,
  // top-level code and top-level message. Matching ignores case. The false rows show that other
  // fields, a numeric code, a null message, an array code and non-JSON text are not matched.
  const std::pair<const char*, bool> cases[] = {
      {R"({"error":{"message":"NO CAPACITY FOR THIS GPU"}})", true},
      {R"({"error":"There are no instances currently available"})", true},
      {R"({"error":{"code":"Out Of Stock"}})", true},
      {R"({"code":"insufficient capacity"})", true},
      {R"({"message":"No available GPU"})", true},
      {R"({"code":429,"message":"slow down"})", false},
      {R"({"detail":"no capacity"})", false},
      {"no capacity", false},
      {R"({"error":{"message":null},"code":["no capacity"]})", false},
  };
  for (const auto& [body, expected] : cases) EXPECT_EQ(is_capacity_error(body), expected) << body;
}

TEST(RunpodPodId, Rule) {
  // A valid id is 1 to 128 characters of ASCII letters, digits, underscore or hyphen. Spaces,
  // slashes and multibyte UTF-8 are refused.
  EXPECT_TRUE(is_valid_pod_id("aZ09_-x"));
  EXPECT_TRUE(is_valid_pod_id(std::string(128, 'a')));
  for (const std::string& bad : {std::string(), std::string(129, 'a'), std::string("a b"), std::string("a/b"),
                                std::string("caf\xc3\xa9")})
    EXPECT_FALSE(is_valid_pod_id(bad)) << bad;
  // The proxy URL joins the id with port 8080 and ends in "/v1/", so worker endpoints can be
  // appended directly. An invalid id fails before any URL is built.
  EXPECT_EQ(pod_proxy_url("abc123").value(), "https://abc123-8080.proxy.runpod.net/v1/");
  EXPECT_EQ(pod_proxy_url("a/b").error().text(), "Runpod returned an invalid Pod id");
}

TEST_F(RunpodClientTest, DeleteAndVerify) {
  struct Case {
    const char* name;
    int delete_status;
    std::vector<ScriptedAnswer> checks;
    size_t sleeps;
    std::string error;  // empty: success
  };
  const ScriptedAnswer gone = answer(404, "{}");
  const ScriptedAnswer running = answer(200, R"({"id":"p1","desiredStatus":"RUNNING"})");
  // A 404 or a desiredStatus of EXITED or TERMINATED means gone, and the match is case-sensitive.
  // Otherwise the check repeats after a 5-second sleep, up to twelve checks. A single scripted
  // answer serves every remaining check, as in the "twelve running checks" row. A DELETE answering
  // 404 still gets one verifying GET.
  const Case cases[] = {
      {"already gone", 404, {gone}, 0, ""},
      {"exited", 200, {answer(200, R"({"desiredStatus":"EXITED"})")}, 0, ""},
      {"terminated", 204, {answer(200, R"({"desiredStatus":"TERMINATED"})")}, 0, ""},
      {"500 then 404", 200, {answer(500, "{}"), gone}, 1, ""},
      {"lower-case exited is not gone", 200, {answer(200, R"({"desiredStatus":"exited"})")}, 12,
       "Runpod Pod deletion was not verified"},
      {"twelve running checks", 200, {running}, 12, "Runpod Pod deletion was not verified"},
      {"refused deletion", 500, {gone}, 0, "Runpod Pod deletion failed with HTTP status 500 Internal Server Error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cloud.server().clear_requests();
    cloud.server().handle("DELETE", "/v1/pods/p1", [c](const RecordedRequest&) { return answer(c.delete_status, "{}"); });
    cloud.server().script_sequence("GET", "/v1/pods/p1", c.checks);
    FakeClock clock;
    Result<void> result = delete_and_verify_pod(client, testing::kApiKey, kRest, "p1", clock);
    EXPECT_EQ(result ? std::string() : result.error().text(), c.error);
    EXPECT_EQ(clock.sleeps().size(), c.sleeps);
    for (Duration d : clock.sleeps()) EXPECT_EQ(d, std::chrono::seconds(5));
    EXPECT_EQ(count("DELETE", "/v1/pods/p1"), 1);
    if (c.delete_status != 500) {
      // On success there is one more GET than there are sleeps ("500 then 404": 1 sleep, 2 GETs).
      // When verification is exhausted there are 12 of each, so a sleep follows the last check
      // too.
      EXPECT_EQ(count("GET", "/v1/pods/p1"), c.sleeps == 12 ? 12 : static_cast<int>(c.sleeps) + 1);
    }
  }
  cloud.server().clear_requests();
  FakeClock clock;
  // A path-like id is refused before any request is sent, which the empty request log confirms.
  EXPECT_EQ(delete_and_verify_pod(client, testing::kApiKey, kRest, "../x", clock).error().text(),
            "Refusing to delete invalid Runpod Pod id");
  EXPECT_TRUE(cloud.server().requests().empty());
}

TEST_F(RunpodClientTest, Balance) {
  // clientBalance must be a JSON number, and negatives are allowed. A quoted number or null counts
  // as not reported.
  const std::pair<std::string, std::string> cases[] = {
      {"12", ""}, {"-3.5", ""}, {"\"12\"", "Runpod did not report account balance"},
      {"null", "Runpod did not report account balance"}};
  for (const auto& [value, error] : cases) {
    cloud.runpod().set_balance_json(value);
    Result<double> balance = query_runpod_balance(client, testing::kApiKey, kGraphql);
    if (error.empty()) {
      ASSERT_TRUE(balance) << balance.error().text();
      EXPECT_EQ(*balance, std::stod(value));
    } else {
      EXPECT_EQ(balance.error().text(), error);
    }
  }
  // The last request is the one from the "null" case. Every case sends the same fixed GraphQL
  // body.
  const RecordedRequest r = cloud.server().requests().back();
  EXPECT_EQ(r.body, R"({"query":"query { myself { clientBalance } }"})");
  // The response size limit applies to the GraphQL endpoint as well.
  cloud.runpod().set_balance_oversize();
  EXPECT_EQ(query_runpod_balance(client, testing::kApiKey, kGraphql).error().text(),
            "Runpod response exceeded its safety limit");
  cloud.server().handle("POST", "/graphql", [](const RecordedRequest&) { return answer(401, "{}"); });
  EXPECT_EQ(query_runpod_balance(client, testing::kApiKey, kGraphql).error().text(),
            "Runpod balance check failed with HTTP status 401 Unauthorized");
}

}  // namespace
}  // namespace qv::runpod
