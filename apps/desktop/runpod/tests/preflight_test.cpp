/*
 * Tests preflight_runpod_render, which answers whether a render may start without creating
 * anything. It plans the job and checks saved receipts, the vault key, the provider balance,
 * existing Pods and the worker deployment. Not-ready outcomes come back as a reply with a message
 * and a safe_to_fallback flag. Planning, vault and provider failures come back as errors. The
 * fixture keeps app data in a data subdirectory beside the scene images and uses a fake cloud and
 * a keyed vault.
 */
#include "apps/desktop/runpod/preflight.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "apps/desktop/runpod/receipt_store.h"
#include "apps/desktop/runpod/tests/fixtures.h"

namespace qv::runpod {
namespace {

namespace fs = std::filesystem;
using testkit::RecordedRequest;

struct RunpodPreflightTest : ::testing::Test {
  testing::TempDir dir;
  bridge::AppHandle app = bridge::AppHandle::with_data_dir(dir.path() / "data");
  testing::FakeCloud cloud;
  testing::KeyedVault vault;

  RunpodRenderRequest request() {
    RunpodRenderRequest r;
    r.episode_id = "ep-1";
    // Two 2-second scenes at 22 cents an hour, with a 19-cent cap that equals the bounded maximum
    // for that rate.
    r.scenes = {{testing::write_png(dir.path(), "a.png", "a"), 2, CameraMotion::still},
                {testing::write_png(dir.path(), "b.png", "b"), 2, CameraMotion::pan_right}};
    r.preset = CloudPreset::delivery1080p24;
    r.max_hourly_rate_cents = 22;
    r.cost_cap_cents = 19;
    return r;
  }
  bridge::RunpodPreflightResult ready_reply(const RunpodRenderRequest& r) {
    auto reply = preflight_runpod_render(app, r);
    // On an error this records it and returns an empty result, so a failed call shows up in the
    // fields checked next.
    EXPECT_TRUE(reply) << reply.error();
    return reply.value_or(bridge::RunpodPreflightResult{});
  }
  std::string pod_name(const std::string& fp) {
    // Rebuilds the Pod name from the prefix, the owner id read from its file and the first 20
    // fingerprint characters.
    return "quorvane-" + testing::read_text(dir.path() / "data" / "runpod-owner-id") + "-" + fp.substr(0, 20);
  }
};

TEST_F(RunpodPreflightTest, ReadyCreatesNothingButTheOwnerId) {
  const bridge::RunpodPreflightResult reply = ready_reply(request());
  EXPECT_TRUE(reply.ready);
  EXPECT_EQ(reply.message, "Runpod is configured; no Pod is created until you confirm");
  // The fake provider reports a 25-dollar balance, and 19 cents is the bounded maximum at 22 cents
  // an hour.
  EXPECT_EQ(reply.balance_usd, 25.0);
  EXPECT_EQ(reply.estimated_maximum_cents, 19u);
  EXPECT_EQ(reply.job_id, "qv-render-" + reply.source_fingerprint.substr(0, 32));
  EXPECT_EQ(reply.gpu_ladder, (std::vector<std::string>{"NVIDIA RTX A5000", "NVIDIA GeForce RTX 3090"}));
  EXPECT_TRUE(reply.safe_to_fallback);
  EXPECT_FALSE(reply.retimed);
  // Preflight must not create a Pod, a receipt, a ledger entry or an output folder. runpod-jobs
  // exists but stays empty, and the vault still holds one entry.
  for (const RecordedRequest& r : cloud.server().requests()) EXPECT_NE(r.method + r.path, "POST/v1/pods");
  EXPECT_TRUE(fs::is_empty(dir.path() / "data" / "runpod-jobs"));
  EXPECT_FALSE(fs::exists(dir.path() / "data" / "runpod-ledger.jsonl"));
  EXPECT_FALSE(fs::exists(dir.path() / "data" / "cloud-renders"));
  EXPECT_EQ(vault.vault().size(), 1u);
  EXPECT_EQ(testing::read_text(dir.path() / "data" / "runpod-owner-id").size(), 12u);
}

TEST_F(RunpodPreflightTest, NotReadyReasonsInTheirOrder) {
  const RunpodRenderRequest base = request();
  const std::string fp = ready_reply(base).source_fingerprint;

  RunpodRenderRequest low_cap = base;
  // A cap of 18 cents is below the 19-cent bounded maximum.
  low_cap.cost_cap_cents = 18;
  bridge::RunpodPreflightResult reply = ready_reply(low_cap);
  EXPECT_FALSE(reply.ready);
  EXPECT_EQ(reply.message, "The approved total cost cap is below the bounded worst case");

  // The balance must cover the 19-cent maximum plus 10 dollars: 10.18 falls short and 10.19 is
  // enough.
  cloud.runpod().set_balance_json("10.18");
  reply = ready_reply(base);
  EXPECT_FALSE(reply.ready);
  EXPECT_EQ(reply.message, "Runpod balance must retain the $10 production buffer after the bounded maximum");
  cloud.runpod().set_balance_json("10.19");
  EXPECT_TRUE(ready_reply(base).ready);

  const std::string deployment =
      "Cloud worker deployment is not configured as either a public immutable image (QUORVANE_RUNPOD_IMAGE) or a "
      "verified content-addressed bundle (QUORVANE_RUNPOD_BUNDLE_URL + QUORVANE_RUNPOD_BUNDLE_SHA256)";
  // A bundle that redirects or is too large fails the deployment check, and fallback is still
  // reported as safe.
  for (auto mode : {testkit::FakeRunpod::BundleMode::redirect, testkit::FakeRunpod::BundleMode::huge}) {
    cloud.runpod().set_bundle_mode(mode);
    reply = ready_reply(base);
    EXPECT_FALSE(reply.ready);
    EXPECT_TRUE(reply.safe_to_fallback);
    EXPECT_EQ(reply.message, deployment);
  }
  cloud.runpod().set_bundle_mode(testkit::FakeRunpod::BundleMode::normal);
  ::unsetenv("QUORVANE_TEST_WORKER_BUNDLE_SHA256");  // the built-in placeholder names nothing published
  // The Pod names below are built from the fingerprint of this run.
  reply = ready_reply(base);
  EXPECT_EQ(reply.message, deployment);
  EXPECT_EQ(reply.balance_usd, 10.19);
  const std::string placeholder_fp = reply.source_fingerprint;

  // A Pod of the job's name outranks everything, the unverified deployment included.
  cloud.runpod().add_pod("p1", R"({"id":"p1","name":")" + pod_name(placeholder_fp) + R"("})");
  reply = ready_reply(base);
  EXPECT_FALSE(reply.ready);
  EXPECT_FALSE(reply.safe_to_fallback);
  EXPECT_EQ(reply.message, "An existing cloud receipt or Pod must be reconciled before starting");
  cloud.runpod().add_pod("p2", R"({"id":"p2","name":")" + pod_name(placeholder_fp) + R"("})");
  // Two Pods of the job's name give an error rather than a not-ready reply.
  EXPECT_EQ(preflight_runpod_render(app, base).error(), "Multiple Runpod Pods matched one durable render receipt");
  (void)fp;
}

TEST_F(RunpodPreflightTest, ReceiptChecksComeBeforeAnyRequest) {
  const RunpodRenderRequest base = request();
  const std::string fp = ready_reply(base).source_fingerprint;
  cloud.server().clear_requests();
  const fs::path jobs = dir.path() / "data" / "runpod-jobs";
  // An empty receipt file for this fingerprint already blocks the start. The reply keeps the
  // fingerprint, reports no balance and marks fallback unsafe.
  testing::write_text(jobs / (fp + ".json"), "");
  bridge::RunpodPreflightResult reply = ready_reply(base);
  EXPECT_FALSE(reply.ready);
  EXPECT_EQ(reply.message, "A saved cloud receipt must be resumed before starting");
  EXPECT_EQ(reply.balance_usd, std::nullopt);
  EXPECT_FALSE(reply.safe_to_fallback);
  EXPECT_EQ(reply.source_fingerprint, fp);
  fs::remove(jobs / (fp + ".json"));

  const std::string prior(64, '9');
  // A completed receipt for the same episode under another fingerprint must be reconciled first.
  ASSERT_TRUE(save_runpod_receipt(app, testing::sample_receipt("ep-1", prior, RunpodJobStatus::completed, false)));
  reply = ready_reply(base);
  EXPECT_EQ(reply.message, "A prior cloud receipt (" + prior +
                               ") for this episode must be reconciled before the range-policy upgrade can start");
  EXPECT_EQ(reply.balance_usd, std::nullopt);
  fs::remove(jobs / (prior + ".json"));
  // None of the receipt checks reached the provider.
  EXPECT_TRUE(cloud.server().requests().empty());

  vault.vault().clear_injections();
  (void)credentials::delete_secret(vault.vault(), credentials::kRunpodApiKeyAccount);
  // Without the API key, preflight fails before making any request.
  EXPECT_EQ(preflight_runpod_render(app, base).error(), "Runpod API key is not available in the credential vault");
  EXPECT_TRUE(cloud.server().requests().empty());
}

TEST_F(RunpodPreflightTest, RejectionsOfThePlanAndTheProvider) {
  RunpodRenderRequest r = request();
  r.scenes[0].duration_seconds = 1;
  EXPECT_EQ(preflight_runpod_render(app, r).error(), "Cloud scene durations must be between 2 and 30 seconds");
  r = request();
  r.episode_id = "a.b";
  EXPECT_EQ(preflight_runpod_render(app, r).error(), "episode id is invalid");
  // Plan errors are returned before any provider request.
  EXPECT_TRUE(cloud.server().requests().empty());

  // An oversized balance reply and a failed Pod listing are returned as errors, not as a not-ready
  // reply.
  cloud.runpod().set_balance_oversize();
  EXPECT_EQ(preflight_runpod_render(app, request()).error(), "Runpod response exceeded its safety limit");
  cloud.runpod().set_balance_json("25");
  cloud.runpod().set_pod_list_status(500);
  EXPECT_EQ(preflight_runpod_render(app, request()).error(),
            "Runpod Pod listing failed with HTTP status 500 Internal Server Error");
}

TEST(RunpodBoundedMaximum, FiftyMinutesAtTheCap) {
  // The maximum is fifty minutes at the hourly cap, rounded up: 22 × 50 / 60 = 18.33 gives 19, 100
  // gives 83.33 and so 84, and 1 gives 0.83 and so 1.
  EXPECT_EQ(bounded_maximum_cents(22), 19u);
  EXPECT_EQ(bounded_maximum_cents(100), 84u);
  EXPECT_EQ(bounded_maximum_cents(1), 1u);
  // The balance in dollars must stay at or above 10 dollars plus the maximum. 10.19 covers 19
  // cents, while 10.8399 falls just short of 10.84.
  EXPECT_TRUE(balance_keeps_buffer(10.19, 19));
  EXPECT_FALSE(balance_keeps_buffer(10.18, 19));
  EXPECT_TRUE(balance_keeps_buffer(10.84, 84));
  EXPECT_FALSE(balance_keeps_buffer(10.8399, 84));
}

}  // namespace
}  // namespace qv::runpod
