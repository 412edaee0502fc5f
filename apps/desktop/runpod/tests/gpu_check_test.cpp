/*
 * Tests how the RunPod GPU check turns provider JSON into a verified Pod. hourly_rate_cents rounds
 * dollar amounts up to whole cents. parse_allocated_pod checks the Pod id, checks the rate against
 * the request's cap and compares the GPU name with the approved one. verify_allocated_gpu asks the
 * GraphQL endpoint for the machine's GPU type only when the Pod reply names no GPU. The query
 * tests run against FakeCloud and count requests to /graphql.
 */
#include "apps/desktop/runpod/gpu_check.h"

#include <gtest/gtest.h>

#include "apps/desktop/net/endpoints/runpod.h"
#include "apps/desktop/runpod/provider_client.h"
#include "apps/desktop/runpod/tests/fixtures.h"

namespace qv::runpod {
namespace {

using testkit::RecordedRequest;
using testkit::ScriptedAnswer;

json::Value parse(const std::string& text) { return json::read_from_json_text<json::Value>(text).value(); }

// A request that sets only the hourly cap, which is all these checks read from it.
RunpodRenderRequest capped(uint32_t cents) {
  RunpodRenderRequest r;
  r.max_hourly_rate_cents = cents;
  return r;
}

TEST(RunpodHourlyRate, CeilingOfDollarsTimesHundred) {
  // 0.441 rounds up to 45. 0.28 and 0.14 come out one cent higher because the double product with
  // 100 lands just above the whole number and the ceiling keeps it. A quoted number is accepted,
  // negatives clamp to 0, overflow saturates at 4294967295, and non-numbers give nullopt.
  const std::pair<const char*, std::optional<uint32_t>> cases[] = {
      {"0.44", 44}, {"0.441", 45}, {"0.28", 29}, {"0.14", 15}, {"\"0.25\"", 25}, {"-0.5", 0},
      {"1e300", 4294967295u}, {"\"cheap\"", std::nullopt}, {"null", std::nullopt}, {"true", std::nullopt}};
  for (const auto& [text, cents] : cases) {
    const json::Value v = parse(text);
    EXPECT_EQ(hourly_rate_cents(&v), cents) << text;
  }
}

TEST(RunpodAllocatedPod, RateGpuAndCap) {
  struct Case {
    std::string pod;
    uint32_t cap;
    std::optional<std::string> approved;
    std::string outcome;  // "id/rate/gpu" or the error
  };
  // adjustedCostPerHr is used only when it is numeric and above costPerHr (0.34 over 0.3 gives
  // 34); otherwise 30 stands. The GPU name comes from gpu.displayName or machine.gpuDisplayName,
  // and a rate equal to the cap passes while one cent more is refused. The GPU comparison is
  // case-sensitive, and a slash in the id is refused.
  const Case cases[] = {
      {R"({"id":"p1","costPerHr":0.3,"adjustedCostPerHr":0.34,"gpu":{"displayName":"G"}})", 100, "G", "p1/34/G"},
      {R"({"id":"p1","costPerHr":0.3,"adjustedCostPerHr":0.2,"gpu":{"displayName":"G"}})", 100, "G", "p1/30/G"},
      {R"({"id":"p1","costPerHr":0.3,"adjustedCostPerHr":"x","gpu":{"displayName":"G"}})", 100, "G", "p1/30/G"},
      {R"({"id":"p1","costPerHr":0.22,"machine":{"gpuDisplayName":"M"}})", 22, std::nullopt, "p1/22/M"},
      {R"({"id":"p1","costPerHr":0.23,"gpu":{"displayName":"G"}})", 22, "G",
       "Runpod returned 23 cents/hour, above the approved cap"},
      {R"({"id":"p1","costPerHr":0.2,"gpu":{"displayName":"nvidia rtx a5000"}})", 22, "NVIDIA RTX A5000",
       "Runpod allocated nvidia rtx a5000 instead of the approved GPU"},
      {R"({"id":"p1","costPerHr":"x","gpu":{"displayName":"G"}})", 22, "G", "Runpod did not report costPerHr"},
      {R"({"id":"p/1","costPerHr":0.2,"gpu":{"displayName":"G"}})", 22, "G", "Runpod returned an invalid Pod id"},
      {R"({"id":"p1","costPerHr":0.2})", 22, "G", "Runpod did not report allocated GPU type"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pod);
    Result<AllocatedPod> pod = parse_allocated_pod(parse(c.pod), capped(c.cap), c.approved, std::nullopt);
    const std::string got =
        pod ? pod->pod_id + "/" + std::to_string(pod->hourly_rate_cents) + "/" + pod->gpu : pod.error().text();
    EXPECT_EQ(got, c.outcome);
  }
}

struct RunpodGpuQueryTest : ::testing::Test {
  testing::FakeCloud cloud;
  net::HttpClient client = runpod_http_client().value();
  const std::string graphql{net::runpod::kGraphqlUrl};
  // Counts only /graphql requests, because the fake also records the other requests it serves.
  int queries() {
    int n = 0;
    for (const RecordedRequest& r : cloud.server().requests()) n += r.path == "/graphql";
    return n;
  }
};

TEST_F(RunpodGpuQueryTest, AsksOnlyWhenThePodNamesNoGpu) {
  const json::Value named = parse(R"({"id":"p1","costPerHr":0.19,"gpu":{"displayName":"NVIDIA RTX A5000"}})");
  // The Pod already names its GPU, so no GraphQL query is made.
  ASSERT_TRUE(verify_allocated_gpu(client, testing::kApiKey, graphql, named, capped(22), "NVIDIA RTX A5000"));
  EXPECT_EQ(queries(), 0);

  // A null displayName counts as no GPU name and triggers exactly one query.
  const json::Value unnamed = parse(R"({"id":"p1","costPerHr":0.19,"gpu":{"displayName":null}})");
  Result<AllocatedPod> learned = verify_allocated_gpu(client, testing::kApiKey, graphql, unnamed, capped(22), "NVIDIA RTX A5000");
  ASSERT_TRUE(learned) << learned.error().text();
  EXPECT_EQ(learned->gpu, "NVIDIA RTX A5000");
  ASSERT_EQ(queries(), 1);
  // The query asks for machine.gpuTypeId of the Pod id taken from the reply.
  EXPECT_EQ(cloud.server().requests().back().body,
            R"({"query":"query PodGpu($podId: String!) { pod(input: { podId: $podId }) { machine { gpuTypeId } } }","variables":{"podId":"p1"}})");

  // Any "errors" key counts as a GraphQL error, even null and even next to valid data; an empty
  // gpuTypeId counts as missing.
  const std::pair<ScriptedAnswer, std::string> faults[] = {
      {ScriptedAnswer{200, {}, R"({"data":{"pod":{"machine":{"gpuTypeId":"G"}}},"errors":null})"},
       "Runpod GPU verification returned a GraphQL error"},
      {ScriptedAnswer{200, {}, R"({"data":{"pod":{"machine":{"gpuTypeId":""}}}})"}, "Runpod did not report machine.gpuTypeId"},
      {ScriptedAnswer{502, {}, "{}"}, "Runpod GPU verification failed with HTTP status 502 Bad Gateway"},
  };
  for (const auto& [reply, error] : faults) {
    cloud.server().handle("POST", "/graphql", [reply](const RecordedRequest&) { return reply; });
    // With no approved GPU, each error comes from the query step itself, not from a name mismatch.
    EXPECT_EQ(verify_allocated_gpu(client, testing::kApiKey, graphql, unnamed, capped(22), std::nullopt).error().text(), error);
  }
}

}  // namespace
}  // namespace qv::runpod
