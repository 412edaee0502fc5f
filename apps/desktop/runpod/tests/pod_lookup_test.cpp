/*
 * Tests how provider Pod listings are read: finding the one Pod of an exact name, reading its
 * creation time and deciding when an unclaimed Pod is old enough to count as stray. It also tests
 * certify_pod_termination, which deletes a job's Pods, then marks the stored receipt as verified
 * and removes the job token. The certify fixture wires a fake cloud, a keyed vault and a fake
 * clock to one data directory. It counts provider requests to show when the provider is skipped.
 */
#include "apps/desktop/runpod/pod_lookup.h"

#include <gtest/gtest.h>

#include "apps/desktop/runpod/identity.h"
#include "apps/desktop/runpod/receipt_store.h"
#include "apps/desktop/runpod/tests/fixtures.h"

namespace qv::runpod {
namespace {

using testkit::RecordedRequest;

json::Value parse(const std::string& text) { return json::read_from_json_text<json::Value>(text).value(); }

TEST(RunpodMatchPod, ByExactName) {
  // Pod b's name is the number 7, which does not match the text "7". No match yields an empty
  // optional, and two matches yield an error.
  const std::vector<json::Value> pods = {parse(R"({"id":"a","name":"quorvane-x"})"), parse(R"({"id":"b","name":7})"),
                                         parse(R"({"id":"c","name":"quorvane-y"})")};
  EXPECT_EQ(match_pod_by_name(pods, "quorvane-z").value(), std::nullopt);
  EXPECT_EQ(match_pod_by_name(pods, "quorvane-x").value()->find("id")->as_string(), "a");
  EXPECT_EQ(match_pod_by_name(pods, "7").value(), std::nullopt);
  std::vector<json::Value> twice = pods;
  twice.push_back(parse(R"({"id":"d","name":"quorvane-x"})"));
  EXPECT_EQ(match_pod_by_name(twice, "quorvane-x").error().text(), "Multiple Runpod Pods matched one durable render receipt");
}

TEST(RunpodPodAge, CreationTimeAndStrayThreshold) {
  FakeClock clock(*parse_rfc3339("2026-12-17T12:00:00Z"));
  // createdAt is read, or else created_at, and the time is normalised to UTC with a +00:00 offset.
  EXPECT_EQ(pod_created_at(parse(R"({"createdAt":"2026-12-17T13:30:00+02:00"})")), "2026-12-17T11:30:00+00:00");
  EXPECT_EQ(pod_created_at(parse(R"({"created_at":"2026-12-17T11:30:00Z"})")), "2026-12-17T11:30:00+00:00");
  // A createdAt of the wrong type makes the result empty rather than falling back to created_at.
  EXPECT_EQ(pod_created_at(parse(R"({"createdAt":5,"created_at":"2026-12-17T11:30:00Z"})")), std::nullopt);
  // The clock is at 12:00 UTC. Pods ten minutes old or more count as stray. Pods nine minutes old,
  // Pods created in the future and Pods whose time cannot be read do not.
  EXPECT_TRUE(is_stray_pod_old_enough(parse(R"({"createdAt":"2026-12-17T11:49:00Z"})"), clock));
  EXPECT_TRUE(is_stray_pod_old_enough(parse(R"({"createdAt":"2026-12-17T11:50:00Z"})"), clock));
  EXPECT_FALSE(is_stray_pod_old_enough(parse(R"({"createdAt":"2026-12-17T11:51:00Z"})"), clock));
  EXPECT_FALSE(is_stray_pod_old_enough(parse(R"({"createdAt":"2026-12-17T12:05:00Z"})"), clock));
  EXPECT_FALSE(is_stray_pod_old_enough(parse(R"({"createdAt":"yesterday"})"), clock));
  EXPECT_FALSE(is_stray_pod_old_enough(parse(R"({"createdAt":5,"created_at":"2026-12-17T11:00:00Z"})"), clock));
}

struct RunpodCertifyTest : ::testing::Test {
  testing::TempDir dir;
  bridge::AppHandle app = bridge::AppHandle::with_data_dir(dir.path());
  testing::FakeCloud cloud;
  testing::KeyedVault vault;
  FakeClock clock;
  const std::string fp = std::string(64, '7');
  // Counts requests under /v1/pods, the provider's Pod API.
  int provider_calls() {
    int n = 0;
    for (const RecordedRequest& r : cloud.server().requests()) n += r.path.starts_with("/v1/pods");
    return n;
  }
};

TEST_F(RunpodCertifyTest, DeletesTheKnownPodAndRecordsOnlyTheFlag) {
  StoredJob r = testing::sample_receipt("ep", fp, RunpodJobStatus::failed);
  r.job.pod_id = "p9";
  ASSERT_TRUE(save_runpod_receipt(app, r));
  cloud.runpod().add_pod("p9", R"({"id":"p9","name":"other"})");
  // With a known pod id, the Pod is deleted by that id even though its name differs. A GET
  // answered with 404 then confirms it is gone.
  ASSERT_TRUE(certify_pod_termination(app, fp, ProviderEndpoints::runpod(), clock));
  StoredJob after = load_runpod_receipt(app, fp).value();
  EXPECT_TRUE(after.job.termination_verified);
  after.job.termination_verified = false;
  // Apart from the flag, the saved receipt is unchanged.
  EXPECT_EQ(after, r);
  const int calls = provider_calls();
  EXPECT_EQ(calls, 2);  // DELETE, then the GET answered 404
  ASSERT_TRUE(certify_pod_termination(app, fp, ProviderEndpoints::runpod(), clock));
  EXPECT_EQ(provider_calls(), calls);  // already verified: no provider call
}

TEST_F(RunpodCertifyTest, NoPodOfTheNameCountsAsGone) {
  ASSERT_TRUE(save_runpod_receipt(app, testing::sample_receipt("ep", fp, RunpodJobStatus::completed)));
  // The receipt has no pod id and no listed Pod bears its name, so termination is certified
  // without any DELETE.
  ASSERT_TRUE(certify_pod_termination(app, fp, ProviderEndpoints::runpod(), clock));
  EXPECT_TRUE(load_runpod_receipt(app, fp)->job.termination_verified);
  for (const RecordedRequest& req : cloud.server().requests()) EXPECT_NE(req.method, "DELETE");
}

TEST_F(RunpodCertifyTest, EveryPodOfTheNameIsDeletedBeforeTheFlagAndTheTokenGoes) {
  // An interrupted create can leave two Pods of the job's name: both go, then the flag is set and
  // the finished job's one-job token leaves the vault.
  const StoredJob r = testing::sample_receipt("ep", fp, RunpodJobStatus::failed);
  ASSERT_TRUE(save_runpod_receipt(app, r));
  ASSERT_TRUE(store_job_token(fp, "tok"));
  cloud.runpod().add_pod("p1", R"({"id":"p1","name":")" + r.pod_name + R"("})");
  cloud.runpod().add_pod("p2", R"({"id":"p2","name":")" + r.pod_name + R"("})");
  cloud.runpod().add_pod("p3", R"({"id":"p3","name":"quorvane-0123456789ab-other"})");
  ASSERT_TRUE(certify_pod_termination(app, fp, ProviderEndpoints::runpod(), clock));
  EXPECT_TRUE(load_runpod_receipt(app, fp)->job.termination_verified);
  // p3 has another name and survives.
  EXPECT_EQ(cloud.runpod().alive_pods(), 1);
  EXPECT_FALSE(read_job_token(fp));
}

TEST_F(RunpodCertifyTest, APodThatCannotBeDeletedKeepsTheFlagAndTheToken) {
  const StoredJob r = testing::sample_receipt("ep", fp, RunpodJobStatus::completed);
  ASSERT_TRUE(save_runpod_receipt(app, r));
  ASSERT_TRUE(store_job_token(fp, "tok"));
  // One of two Pods of the name refuses: the other still goes, and the failure is answered.
  cloud.runpod().add_pod("p1", R"({"id":"p1","name":")" + r.pod_name + R"("})");
  cloud.runpod().add_pod("p2", R"({"id":"p2","name":")" + r.pod_name + R"("})");
  cloud.runpod().add_stubborn_pod("p1");
  EXPECT_EQ(certify_pod_termination(app, fp, ProviderEndpoints::runpod(), clock).error().text(),
            "Runpod Pod deletion failed with HTTP status 500 Internal Server Error");
  // p2 is gone, p1 remains, and the flag stays false.
  EXPECT_EQ(cloud.runpod().alive_pods(), 1);
  EXPECT_FALSE(load_runpod_receipt(app, fp)->job.termination_verified);
  // A Pod of the name without a usable id cannot be deleted either.
  cloud.runpod().add_pod("bad", R"({"id":"bad/id","name":")" + r.pod_name + R"("})");
  EXPECT_FALSE(certify_pod_termination(app, fp, ProviderEndpoints::runpod(), clock));
  EXPECT_FALSE(load_runpod_receipt(app, fp)->job.termination_verified);

  StoredJob with_id = r;
  with_id.job.pod_id = "p9";
  cloud.runpod().add_pod("p9", R"({"id":"p9","name":"x"})");
  // After the DELETE, the Pod of the recorded id still reports RUNNING, so deletion is not
  // verified. The flag stays false and the token stays in the vault.
  cloud.server().handle("GET", "/v1/pods/p9", [](const RecordedRequest&) {
    return testkit::ScriptedAnswer{200, {}, R"({"desiredStatus":"RUNNING"})"};
  });
  ASSERT_TRUE(save_runpod_receipt(app, with_id));
  EXPECT_EQ(certify_pod_termination(app, fp, ProviderEndpoints::runpod(), clock).error().text(),
            "Runpod Pod deletion was not verified");
  EXPECT_FALSE(load_runpod_receipt(app, fp)->job.termination_verified);
  EXPECT_EQ(read_job_token(fp).value(), "tok");
}

}  // namespace
}  // namespace qv::runpod
