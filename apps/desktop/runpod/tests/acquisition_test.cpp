/*
 * Tests acquire_cloud_pod and create_runpod_pod against a fake provider that records every
 * request, using a fake clock so that waits take no real time. Each test starts from one saved
 * receipt for a 64-character fingerprint and an empty optional slot for the Pod id. It then checks
 * the base URL that comes back, what the slot holds, what the receipt store kept, and how many
 * list and create calls went out. count and stored read back the recorded requests and the durable
 * receipt, so the assertions see the same state a later run would load.
 */
#include "apps/desktop/runpod/acquisition.h"

#include <gtest/gtest.h>

#include "apps/desktop/runpod/provider_client.h"
#include "apps/desktop/runpod/receipt_store.h"
#include "apps/desktop/runpod/tests/fixtures.h"

namespace qv::runpod {
namespace {

using testkit::FakeRunpod;
using testkit::RecordedRequest;

struct RunpodAcquisitionTest : ::testing::Test {
  testing::TempDir dir;
  testing::FakeCloud cloud;
  net::HttpClient client = runpod_http_client().value();
  FakeClock clock;
  const std::string fp = std::string(64, '5');
  StoredJob receipt = testing::sample_receipt("ep-1", fp);
  RunContext run;
  std::optional<std::string> slot;

  void SetUp() override {
    // run is filled here, not inline, because the AppHandle depends on the temp directory created
    // for this fixture instance.
    run.app = bridge::AppHandle::with_data_dir(dir.path());
    run.fingerprint = fp;
    run.client = &client;
    run.api_key = testing::kApiKey;
    run.job_token = "job-token";
    run.clock = &clock;
    // Every test reads the receipt back through stored(), so a failed save must stop the test
    // before any acquisition runs.
    ASSERT_TRUE(save_runpod_receipt(run.app, receipt));
  }
  int count(const std::string& method, const std::string& path) {
    int n = 0;
    // A bool adds as 0 or 1, so n ends as the number of requests matching both method and path.
    for (const RecordedRequest& r : cloud.server().requests()) n += r.method == method && r.path == path;
    return n;
  }
  StoredJob stored() { return load_runpod_receipt(run.app, fp).value(); }
};

// With no slot and no listed Pod of the job's name, exactly one create is sent. Its Pod is written
// into the receipt as starting, with 5 percent progress, before the base URL is returned.
TEST_F(RunpodAcquisitionTest, CreatesOnThePodOfTheLadderAndSavesItFirst) {
  Result<std::string> base = acquire_cloud_pod(run, slot, receipt);
  ASSERT_TRUE(base) << base.error().text();
  // The base URL is built from the Pod id and port 8080 in the proxy host, ending in /v1/.
  EXPECT_EQ(*base, "https://fakepod1-8080.proxy.runpod.net/v1/");
  EXPECT_EQ(slot, "fakepod1");
  const StoredJob saved = stored();
  EXPECT_EQ(saved.job.status, RunpodJobStatus::starting);
  EXPECT_EQ(saved.job.progress_message, "Waiting for authenticated Pod service");
  EXPECT_EQ(saved.job.progress_percent, 5);
  EXPECT_EQ(saved.job.pod_id, "fakepod1");
  EXPECT_EQ(saved.job.gpu_type, "NVIDIA RTX A5000");
  EXPECT_EQ(saved.job.hourly_rate_cents, 19u);
  // The Pod's own creation time, written in UTC.
  ASSERT_TRUE(saved.started_at);
  EXPECT_TRUE(parse_rfc3339(*saved.started_at));
  EXPECT_TRUE(saved.started_at->ends_with("+00:00"));
  ASSERT_EQ(count("POST", "/v1/pods"), 1);
  for (const RecordedRequest& r : cloud.server().requests()) {
    if (r.method != "POST" || r.path != "/v1/pods") continue;
    const json::Value body = json::read_from_json_text<json::Value>(r.body).value();
    // The create body must have exactly 16 top-level fields, so adding or dropping a field fails
    // this check.
    EXPECT_EQ(body.as_object().size(), 16u);
    EXPECT_EQ(json::to_json_text(*body.find("gpuTypeIds")).value(), R"(["NVIDIA RTX A5000"])");
    // The one-job token reaches the Pod only through its environment.
    EXPECT_EQ(body.find("env")->find("QUORVANE_JOB_TOKEN")->as_string(), "job-token");
    EXPECT_EQ(body.find("name")->as_string(), receipt.pod_name);
  }
}

// A slot that already holds an id skips both listing and creation: no request at all, yet the
// receipt still records that Pod as starting.
TEST_F(RunpodAcquisitionTest, AKnownPodGoesStraightToTheHandOver) {
  slot = "known1";
  ASSERT_TRUE(acquire_cloud_pod(run, slot, receipt));
  EXPECT_TRUE(cloud.server().requests().empty());
  EXPECT_EQ(stored().job.pod_id, "known1");
  EXPECT_EQ(stored().job.status, RunpodJobStatus::starting);
}

// A listed Pod whose name equals receipt.pod_name is taken over. The string cost "0.21" becomes 21
// cents, and the GPU name comes from machine.gpuDisplayName.
TEST_F(RunpodAcquisitionTest, APodOfTheJobsNameIsAdoptedWithoutACreate) {
  cloud.runpod().add_pod("left1", R"({"id":"left1","name":")" + receipt.pod_name +
                                      R"(","costPerHr":"0.21","machine":{"gpuDisplayName":"NVIDIA L4"}})");
  ASSERT_TRUE(acquire_cloud_pod(run, slot, receipt));
  EXPECT_EQ(count("POST", "/v1/pods"), 0);
  EXPECT_EQ(stored().job.gpu_type, "NVIDIA L4");
  EXPECT_EQ(stored().job.hourly_rate_cents, 21u);
  EXPECT_EQ(stored().started_at, receipt.created_at);  // the Pod gives no creation time
}

TEST_F(RunpodAcquisitionTest, ARestartAfterAPossiblySentCreateWaitsForItsPod) {
  // The earlier run's create went out; the provider lists its Pod only from the third list on.
  cloud.runpod().set_list_late(2);
  cloud.runpod().add_pod("late1", R"({"id":"late1","name":")" + receipt.pod_name +
                                      R"(","costPerHr":0.19,"gpu":{"displayName":"NVIDIA RTX A5000"}})");
  cloud.runpod().set_list_late(0);
  run.create_may_have_been_sent = true;
  // With create_may_have_been_sent set, the run searches by name before it may create anything.
  ASSERT_TRUE(acquire_cloud_pod(run, slot, receipt));
  EXPECT_EQ(slot, "late1");
  EXPECT_EQ(count("POST", "/v1/pods"), 0);
  // Three listings but only one 5 s sleep were needed before the late Pod showed up.
  EXPECT_EQ(count("GET", "/v1/pods"), 3);
  EXPECT_EQ(clock.sleeps(), std::vector<Duration>(1, std::chrono::seconds(5)));
  EXPECT_EQ(stored().job.pod_id, "late1");

  // Nothing turns up within 120 s: only then is a Pod rented.
  cloud.runpod().set_list_late(0);
  StoredJob again = testing::sample_receipt("ep-1", fp, RunpodJobStatus::waiting_capacity);
  again.pod_name = "quorvane-0123456789ab-nothing-listed";
  // A fresh empty slot, so nothing from the first half is reused.
  std::optional<std::string> fresh;
  ASSERT_TRUE(acquire_cloud_pod(run, fresh, again));
  EXPECT_EQ(count("POST", "/v1/pods"), 1);
  // 24 further sleeps of 5 s make up the 120 s window; only after that is one create sent.
  EXPECT_EQ(clock.sleeps().size(), 1u + 24u);
}

// Capacity refusals repeat for 37 rounds of two creates each, separated by 36 sleeps of 600 s,
// which is 21600 s or six hours. The slot stays empty and the receipt is left in waiting_capacity.
TEST_F(RunpodAcquisitionTest, SixHoursWithoutCapacity) {
  cloud.runpod().set_create_mode(FakeRunpod::CreateMode::capacity);
  Result<std::string> base = acquire_cloud_pod(run, slot, receipt);
  ASSERT_FALSE(base);
  EXPECT_EQ(base.error().text(), "RUNPOD_UNAVAILABLE_NO_JOB: no approved Community GPU became available within six hours");
  EXPECT_EQ(clock.sleeps(), std::vector<Duration>(36, std::chrono::seconds(600)));
  EXPECT_EQ(count("POST", "/v1/pods"), 37 * 2);
  EXPECT_FALSE(slot);
  EXPECT_EQ(stored().job.status, RunpodJobStatus::waiting_capacity);
}

// An uncertain create with no Pod appearing waits 24 × 5 s searching by name and then reports an
// ambiguous state. It sends no DELETE because there is nothing to delete.
TEST_F(RunpodAcquisitionTest, AnUncertainCreateWithoutAPodIsAmbiguous) {
  cloud.runpod().set_create_mode(FakeRunpod::CreateMode::error_no_pod);
  Result<std::string> base = acquire_cloud_pod(run, slot, receipt);
  ASSERT_FALSE(base);
  EXPECT_EQ(base.error().text(),
            "RUNPOD_STATE_AMBIGUOUS: Pod create response was uncertain after reconciliation window: Runpod Pod "
            "creation failed (500 Internal Server Error, provider state uncertain)");
  EXPECT_EQ(clock.sleeps(), std::vector<Duration>(24, std::chrono::seconds(5)));
  EXPECT_EQ(count("POST", "/v1/pods"), 1);
  EXPECT_FALSE(slot);
  for (const RecordedRequest& r : cloud.server().requests()) EXPECT_NE(r.method, "DELETE");
}

// When the Pod of an uncertain create turns up in the search, it is adopted and no second create
// is sent.
TEST_F(RunpodAcquisitionTest, AnUncertainCreateWhosePodAppearsIsAdopted) {
  cloud.runpod().set_create_mode(FakeRunpod::CreateMode::error_pod_appears);
  ASSERT_TRUE(acquire_cloud_pod(run, slot, receipt));
  EXPECT_EQ(slot, "fakepod1");
  EXPECT_EQ(count("POST", "/v1/pods"), 1);
  EXPECT_EQ(stored().job.status, RunpodJobStatus::starting);
}

// A cancel marker written before acquisition still costs the full 24-sleep search for a Pod of the
// job's name. The Pod with a different name is ignored, and no create goes out.
TEST_F(RunpodAcquisitionTest, ACancelBeforeAPodStillLooksForOne) {
  cloud.runpod().add_pod("other", R"({"id":"other","name":"someone-else"})");
  ASSERT_TRUE(write_cancel_marker(run.app, fp));
  Result<std::string> base = acquire_cloud_pod(run, slot, receipt);
  ASSERT_FALSE(base);
  EXPECT_EQ(base.error().text(), "cloud render was cancelled");
  EXPECT_EQ(count("POST", "/v1/pods"), 0);
  EXPECT_EQ(clock.sleeps().size(), 24u);
  EXPECT_FALSE(slot);
}

// Maps HTTP statuses to categories: 401 is authorization, 400 is a rejected request, and 429 and
// 409 leave the provider state uncertain. A 422 answer whose message is "Insufficient capacity"
// becomes the bare RUNPOD_NO_CAPACITY code.
TEST_F(RunpodAcquisitionTest, CreateAnswersAndTheirCategories) {
  const std::pair<int, std::string> cases[] = {
      {401, "Runpod Pod creation failed (401 Unauthorized, authorization)"},
      {400, "Runpod Pod creation failed (400 Bad Request, request rejected)"},
      {429, "Runpod Pod creation failed (429 Too Many Requests, provider state uncertain)"},
      {409, "Runpod Pod creation failed (409 Conflict, provider state uncertain)"},
  };
  for (const auto& [status, text] : cases) {
    // Each pass replaces the create handler, so every case sees only its own status.
    cloud.server().handle("POST", "/v1/pods", [status](const RecordedRequest&) {
      return testkit::ScriptedAnswer{status, {}, R"({"error":"nope"})"};
    });
    EXPECT_EQ(create_runpod_pod(run, receipt, "NVIDIA L4").error().text(), text);
  }
  cloud.server().handle("POST", "/v1/pods", [](const RecordedRequest&) {
    return testkit::ScriptedAnswer{422, {}, R"({"message":"Insufficient capacity"})"};
  });
  EXPECT_EQ(create_runpod_pod(run, receipt, "NVIDIA L4").error().text(), "RUNPOD_NO_CAPACITY");
}

}  // namespace
}  // namespace qv::runpod
